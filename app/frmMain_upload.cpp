#include "frmMain.h"

// The upload: Cmd_up and what follows it. Its state lives in UploadState, which
// frmMain holds in m_upload (made when first needed) and which, as a friend of the
// window, reaches every control and member the upload uses.

struct UploadState
{
};

void UploadStateDeleter::operator()(UploadState *state) const
{
    delete state;
}

void frmMain::Cmd_up_Click()
{
}

void frmMain::mnuCreateDir_Click()
{
}
