#pragma once
// The program's only window: the download panel (the service's request page)
// and the help panel (the request on display, the two steps, the preferences).

#include <QColor>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <climits>
#include <memory>
#include <optional>

#include "policy/InstanceGuard.h"
#include "policy/ServiceReply.h"
#include "reader/ServiceReader.h"
#include "session/RequestSession.h"

class ClickLabel;
class CommonDialog;
class DownloadWatcher;
class PictureBox;
class PictureButton;
namespace ButtonArt {
enum class Kind;
}
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineProfile;
class ServiceView;
class ShapeBox;
class Uploader;
struct UploadJob;

// Where start-up time goes, step by step (debug messages, off unless asked for).
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

class frmMain : public QWidget
{
    Q_OBJECT

public:
    enum class StartResult {
        Shown,            // the window is on screen
        OtherInstance,    // another instance runs: nothing was shown or read
        StoreUnreadable,  // the settings could not be read: the volunteer was told
    };

    // programDir: the folder holding the program; arguments: the command line
    // without the program's name, as typed.
    frmMain(const QString &programDir, const QStringList &arguments, QWidget *parent = nullptr);
    ~frmMain() override;

    StartResult Form_Load();
    // The controls, made and wired, not shown; nothing here reads the settings, so the program
    // makes them while the settings key is still being derived. Form_Load makes them otherwise.
    void prepareControls();

    // Views: "up" the compact help panel, anything else the full window.
    void view(const QString &t_type);
    // A navigation of the hidden browser (one GET); only replies of kind "get" are read.
    void CallService(const QString &url, const QString &kind);
    // Slides the window out; the program ends when it has left the screen.
    void exit_move();

    // Read-only state, for the program's runner and for tests.
    QString identityQuery() const { return IdentityQuery; }
    QString serviceBaseUrl() const { return ServiceBaseUrl; }
    double mkeyValue() const { return MkeyValue; }
    // The request on display (0 and empty while none is), and the last call's kind.
    double currentDownId() const;
    QString docPageUrl() const;
    QString requestKind() const { return m_session ? m_session->requestKind() : QString(); }
    // What is on offer: the state the window draws.
    RequestSession *session() const { return m_session; }
    QString slideDirection() const { return SlideDirection; }
    int slideStep() const { return SlideStep; }
    int leftTwips() const;
    QTimer *slideTimer() const { return Timer_move; }
    ServiceReader *hiddenBrowser() const { return WebBrowser_temp; }
    QWebEngineView *downloadBrowser() const;
    // The panel's profile and page are made (after the first request, or a while).
    bool panelPageMade() const { return m_profile != nullptr; }
    bool isEnding() const { return m_ending; }
    // An upload is under way (from the click on Cmd_up until it is over).
    bool isUploading() const;

signals:
    // The window has unloaded: the program must end now with this code.
    void programEnd(int exitCode);
    // A reply put a request on display.
    void requestShown();
    // A request could not be fetched: the title label says so.
    void requestUnreachable();
    // The download panel's page was made and asked for.
    void panelPageAsked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;  // frmMain_drop.cpp
    void dropEvent(QDropEvent *event) override;

private:
    // Building the window (frmMain_layout.cpp)
    void createControls();
    void createTopLevel();
    void createFrameDown();
    void createFrameUp();
    void createFrame1();
    void wireControls();
    // Keys, focus order and what assistive technology is told (frmMain_access.cpp).
    void wireKeyboard();
    void wirePageKeyboard();  // once the panel's page is made
    void wireAccessibility();
    void placeTwips(QWidget *widget, int left, int top, int width = -1, int height = -1);
    PictureButton *addButton(QWidget *parent, const QString &name, ButtonArt::Kind kind, int left, int top,
                             int width, int height);
    QLabel *addLabel(QWidget *parent, const QString &name, const QString &text, const QColor &color,
                     const QFont &font, int left, int top);

    // Start-up steps
    void traceStartup(const char *step) const;
    void createReader();
    void createPanelPage();
    void locateSettings();
    void buildIdentity();
    void loadPreferences();
    void layoutPanels();  // frmMain_layout.cpp
    void loadPanelPage();

    // Request cycle: the session decides what is on offer; the window draws it.
    void createSession();
    void Cmd_load_get_Click();
    void WebBrowser_temp_DocumentComplete(const ServiceReader::Result &result);
    void drawSession();
    // Title and tail (the price, a done mark) in Wk_name, the title cut with "…" where the label
    // would pass the panel's edge; the whole, and the address, in its tool tip.
    void showCaption(const QString &title, const QString &tail, const QString &address);
    void showTitleText(const QString &text);
    // 帮忙下载 or 上传 must start nothing now: the volunteer is told why.
    bool refused(RequestSession::Action action);
    void setFetching(bool fetching);
    void showPanelUnreachable(const QUrl &url, const QString &reason);
    void open_wenku_page();
    // After the report went out: the thanks, then the session asks for the next request.
    void thankForUpload();
    QString serviceEncoding() const;

    // Upload (frmMain_upload.cpp): the handlers; the upload itself runs in Uploader.
    void createUpload();  // the engine and its wiring; the controls meet their handlers in wireControls
    void Cmd_up_Click();
    void Cmd_cancel_up_Click();
    void mnuCreateDir_Click();
    void mnuOpenLogFolder_Click();
    void m_FtpConnection_StateChanged(int State);
    void m_FtpConnection_UploadProgress(qint64 lBytes, qint64 total, qint64 bytesPerSecond, bool lineDue);
    void uploadStateChanged(int phase, const QString &text);
    void setUploadLine(const QString &text);
    void showCancelUpload(bool shown);
    bool mayStartUpload();                        // or the status line says why not
    void uploadFile(const QString &fullName);     // the chosen file checked, then the job

    // The file found for the volunteer (frmMain_drop.cpp): the download offered, drops.
    void createDownloadWatch();
    void armDownloadWatch();                      // from 帮忙下载, for the request on display
    QString offeredDownload() const;              // for the request on display only
    void downloadOffered(const QString &path, qint64 size);

    // Preferences and dismissal
    void Chk_is_help_Click();
    void Chk_is_friend_Click();
    void Txt_friend_content_Change();
    void Txt_time_split_Change();
    void Cmd_next_time_Click();
    void Cmd_never_no_Click();
    void Cmd_up_exit_Click();
    void Cmd_buy_Click();
    template<typename Write> void storeSetting(Write write);
    void openPage(const QString &url);
    // Lab_up_state, the line the volunteer reads: red for trouble and uploads, grey for an address.
    void setUpState(const QString &text, const QColor &color = QColor(255, 0, 0));
    // A note on Lab_up_state for NoteMs; then the line says again what the note covered.
    void showUpStateNote(const QString &note);
    static constexpr int NoteMs = 4000;

    // Views and slide
    void Cmd_want_down_Click();
    void Timer_move_Timer();
    void slideTick();
    void setLeftTwips(int twips);
    void rememberPlacedX(int x);
    int designedWidth() const;
    bool slideMovesIgnored();
    void placeAtSlideEnd();
    QRect availableArea() const;
    int screenWidthTwips() const;
    int screenHeightTwips() const;

    // Chrome
    void Cmd_min_Click();
    void Cmd_close_Click();
    // An upload runs and the volunteer, asked, keeps it (否, the default): nothing closes.
    bool keepUploading();
    void beginDrag(QWidget *handle, const QPointF &globalPos, Qt::MouseButton button);
    void endProgram();

    // Controls, named as the volunteer's window names them; tests find them by these names.
    PictureBox *logo = nullptr;
    QLabel *Lab_title = nullptr;
    PictureButton *Cmd_min = nullptr;
    PictureButton *Cmd_close = nullptr;

    QWidget *Frame_down = nullptr;
    ShapeBox *Shape_bg1 = nullptr;
    ShapeBox *Shape_top1 = nullptr;
    PictureBox *Pic_logo1 = nullptr;
    QLabel *Label_tittle1 = nullptr;
    PictureButton *Cmd_buy = nullptr;
    ServiceView *WebBrowser1 = nullptr;

    QWidget *Frame_up = nullptr;
    ShapeBox *Shape_top2 = nullptr;
    ShapeBox *Shape_bg2 = nullptr;
    ShapeBox *Shape_bottom_bg2 = nullptr;
    PictureBox *Pic_logo2 = nullptr;
    QLabel *Label_tittle2 = nullptr;
    PictureButton *Cmd_never_no = nullptr;
    PictureButton *Cmd_want_down = nullptr;
    PictureButton *Cmd_next_time = nullptr;
    PictureButton *Cmd_up_exit = nullptr;
    ClickLabel *Wk_name = nullptr;  // the request on display; a click opens its page
    QLabel *Label3 = nullptr;
    PictureButton *Cmd_down = nullptr;
    QLabel *Label8 = nullptr;
    PictureButton *Cmd_up = nullptr;
    QLabel *Lab_up_state = nullptr;
    QPushButton *Cmd_cancel_up = nullptr;  // 取消上传, in 上传's place while an upload runs
    PictureButton *Cmd_load_get = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QCheckBox *Chk_is_help = nullptr;
    QCheckBox *Chk_is_friend = nullptr;
    QLineEdit *Txt_friend_content = nullptr;
    QLabel *Label_every = nullptr;
    QLineEdit *Txt_time_split = nullptr;
    QLabel *Label_minutes = nullptr;
    QLabel *Label_hint = nullptr;
    QTimer *Timer_move = nullptr;

    QWidget *Frame1 = nullptr;  // never shown
    QLineEdit *Txt_bd_link = nullptr;
    QLineEdit *Txt_user_number = nullptr;
    ServiceReader *WebBrowser_temp = nullptr;
    QPushButton *mnuCreateDir = nullptr;
    QCheckBox *Check1 = nullptr;
    CommonDialog *dlgCommonDialog = nullptr;
    QStatusBar *sbStatusBar = nullptr;
    QLabel *sbStatusBarPanel1 = nullptr;  // the status bar's first panel

    QString m_programDir;
    QStringList m_arguments;
    InstanceGuard m_instance;
    QWebEngineProfile *m_profile = nullptr;
    std::unique_ptr<Uploader> m_upload;
    DownloadWatcher *m_downloads = nullptr;
    QString m_upRenamedNote;  // the server's name for the file, when it differs
    QString m_upWaitText;     // the message of the pause the failure's facts are added to
    qint64 m_upBarSize = 0;   // the size the bar counts against; 0 once the transfer is over

    QString ServiceBaseUrl;
    double MkeyValue = 0;
    QString IdentityQuery;
    RequestSession *m_session = nullptr;
    QString SlideDirection;
    qint16 SlideStep = 0;

    int m_leftTwips = 0;      // exact left while sliding (moves are finer than a pixel), maybe beyond the screen
    QList<int> m_placedXs;    // the lefts the slide gave the window lately, the last one last
    // Whether the window system moves the window when asked, as seen during a slide.
    std::optional<QRect> m_slideOrigin;  // where the window system had the window when the slide began
    std::optional<QRect> m_slideLast;    // and at the tick before
    int m_slideOriginStep = 0;
    QElapsedTimer m_slideClock;
    bool m_slideSeenMoving = false;
    int m_slideSizedNotMoved = 0;  // ticks in a row
    bool m_movesIgnored = false;
    QUrl m_panelPage;         // the download panel's page until it is asked for
    bool m_panelAfterPaint = false;  // the page waits for the first reply to be drawn
    bool m_fetchTookFocus = false;  // 换 had the focus when it turned busy: it gets it back
    // The request the dialog's file was chosen for: a new request starts without it.
    std::optional<UploadRequest> m_dialogRequest;
    QString m_cookieFile;     // the reader's cookies between runs
    bool m_ending = false;

    QTimer *m_noteTimer = nullptr;
    QString m_noteText;
    QString m_noteCovered;
    QColor m_noteCoveredColor;
    QElapsedTimer m_startupClock;  // for the start-up trace (category tovali.startup)

    QPointer<QWidget> m_dragHandle;
    QPoint m_dragOffset;
    QList<QWidget *> m_dragHandles;
};
