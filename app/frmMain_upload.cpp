#include "frmMain.h"

// The upload: Cmd_up and what follows it.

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
