// The volunteer's preferences in the real settings store, and the ways to
// dismiss the pop-up.

#include "support/Deployment.h"
#include "app/Dialogs.h"
#include "support/Module1.h"
#include "support/Module_web.h"
#include "support/TextForms.h"
#include "tests/fixtures/window/WindowFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

// Reads the key's value straight from the settings store rather than from a control, so each
// comparison checks what was actually written. The key is taken as Latin-1 text.
QString Stored(const char *key)
{
    return Module1::ReadSetting(QString::fromLatin1(key));
}

// One key as X11 delivers it: editing keys carry control characters as their text.
void Press(QWidget *widget, const QString &name)
{
    // One row of the key table: the name a test row uses, the Qt key code, the modifiers held, and
    // the text that goes with the event.
    struct Key
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    // Any name not in this table is taken as one typed character. The control characters are the
    // texts X11 attaches to these editing keys, so a widget that filters on event text sees them
    // as it would in a real session. Arrow, Home and End keys carry no text.
    static const Key keys[] = {
        {"Delete", Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7f))},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, QString(QChar(0x08))},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, QString(QChar(0x09))},
        {"Left", Qt::Key_Left, Qt::NoModifier, QString()},
        {"Right", Qt::Key_Right, Qt::NoModifier, QString()},
        {"Home", Qt::Key_Home, Qt::NoModifier, QString()},
        {"End", Qt::Key_End, Qt::NoModifier, QString()},
        {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, QString()},
        {"Shift+Home", Qt::Key_Home, Qt::ShiftModifier, QString()},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, QString(QChar(0x01))},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, QString(QChar(0x03))},
        {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16))},
        {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18))},
    };
    // A key code of 0 means the name matched no row. A matching row sets the key, the modifiers
    // and the text.
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text = name;  // a typed character
    // The loop does not stop at a match, but no two rows share a name, so at most one row applies.
    for (const Key &k : keys) {
        if (name == QLatin1String(k.name)) {
            key = k.key;
            modifiers = k.modifiers;
            text = k.text;
        }
    }
    // For a typed character: a letter maps by its upper-case offset into Qt::Key_A to Key_Z, so
    // "a" and "A" both give Key_A. Anything else uses its own code, so "5" gives 0x35 (Qt::Key_5)
    // and " " gives 0x20 (Qt::Key_Space). The name must not be empty, because its first character
    // is read.
    if (!key)
        key = name.at(0).isLetter() ? Qt::Key_A + (name.at(0).toUpper().unicode() - 'A') : name.at(0).unicode();
    // The press and the release carry the same key, modifiers and text.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    // sendEvent delivers the event at once and only to this widget, so the edit has handled both
    // events when Press returns, wherever the focus is.
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// Every update of the settings table from now until the log goes, recorded by the
// store itself (a trigger in the real database).
class WriteLog
{
public:
    // Any trigger or table left from an earlier log is dropped first, so the create statements do
    // not meet existing objects. From then on, the trigger adds one row for each updated settings
    // row, holding that row's field name.
    WriteLog()
    {
        drop();
        Module1::ExecuteSql(QStringLiteral("create table write_log(field_name text)"));
        Module1::ExecuteSql(QStringLiteral(
            "create trigger log_writes after update on soft_set "
            "begin insert into write_log values(new.field_name); end"));
    }
    // Dropping the trigger and the table when the log goes out of scope keeps the logging within
    // the test that made it.
    ~WriteLog() { drop(); }
    // Counts the logged updates of one key. The trigger fires only after an update, so inserting a
    // new key is not counted. Writing a value equal to the old one is still counted.
    int writesOf(const QString &key) const
    {
        return Module1::OpenRecordset(QStringLiteral("select field_name from write_log where field_name=?1"), {key})
            .count();
    }

private:
    // Both statements use "if exists", so this runs cleanly whether or not the objects are there.
    static void drop()
    {
        Module1::ExecuteSql(QStringLiteral("drop trigger if exists log_writes"));
        Module1::ExecuteSql(QStringLiteral("drop table if exists write_log"));
    }
};

// Finds a child by object name and type. A child with the right name but another type counts as
// missing. qFatal stops the whole run with the name, instead of a null pointer failing later.
template<typename T>
T *Control(frmMain &window, const char *name)
{
    auto *control = window.findChild<T *>(QLatin1String(name));
    if (!control)
        qFatal("no control %s", name);
    return control;
}

}  // namespace

// Each test starts its own windows from m_world. m_opened collects the addresses handed to the
// browser launcher, and init clears it.
class TestWindowPreferences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void preferencesAreStoredAndRestored();
    void timeBoxTakesDigitsOnly_data();
    void timeBoxTakesDigitsOnly();
    void timeBoxTakesMinutesOfADay_data();
    void timeBoxTakesMinutesOfADay();
    void timeBoxEditingKeys_data();
    void timeBoxEditingKeys();
    void neverHelp_data();
    void neverHelp();
    void notThisTimeCountsAndSlidesOut();
    void buyOpensThePurchasePage();
    void failedWriteIsShownAndTheProgramGoesOn();

private:
    WindowWorld m_world;
    QStringList m_opened;
};

void TestWindowPreferences::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    // The launcher is replaced by a recorder that reports success. Clicking "buy" then opens
    // nothing, and the test can read the address that would have been opened.
    Module_web::SetLauncherForTesting([this](const QString &url) {
        m_opened << url;
        return true;
    });
}

// Message boxes shown and addresses opened are cleared before each test, so each test counts only
// its own.
void TestWindowPreferences::init()
{
    MessageBoxes::clearShown();
    m_opened.clear();
}

// Runs two rounds. The first uses a contact text with characters that need care in storage
// (ampersand, apostrophe, '#', a literal "%20", Chinese text) and 45 minutes. The second uses an
// empty contact and 7 minutes, so clearing is checked too. Each round flips both check boxes from
// whatever the previous round left.
void TestWindowPreferences::preferencesAreStoredAndRestored()
{
    const QString contacts[] = {QStringLiteral("QQ 12345 & it's #1, 微信 abc%20"), QString()};
    const QString minutes[] = {QStringLiteral("45"), QStringLiteral("7")};
    for (int round = 0; round < 2; ++round) {
        auto window = m_world.startWindow();
        QVERIFY(window);
        auto *help = Control<QCheckBox>(*window, "Chk_is_help");
        auto *friendBox = Control<QCheckBox>(*window, "Chk_is_friend");
        auto *contact = Control<QLineEdit>(*window, "Txt_friend_content");
        auto *split = Control<QLineEdit>(*window, "Txt_time_split");

        // What start-up put into the controls is what the store holds.
        QCOMPARE(contact->text(), Stored("wenku_friend_content"));
        QCOMPARE(split->text(), Stored("wenku_time_split"));
        QCOMPARE(help->isChecked(), Stored("wenku_is_help").toInt() != 0);
        QCOMPARE(friendBox->isChecked(), Stored("wenku_is_friend").toInt() != 0);

        // Each change is in the store at once.
        const bool helpWas = help->isChecked();
        // The click lands near the box's left edge, at its vertical middle, and must toggle the
        // box.
        QTest::mouseClick(help, Qt::LeftButton, {}, QPoint(6, help->height() / 2));
        QCOMPARE(help->isChecked(), !helpWas);
        // Booleans are stored as the texts "1" and "0".
        QCOMPARE(Stored("wenku_is_help"), helpWas ? QStringLiteral("0") : QStringLiteral("1"));
        const bool friendWas = friendBox->isChecked();
        QTest::mouseClick(friendBox, Qt::LeftButton, {}, QPoint(6, friendBox->height() / 2));
        QCOMPARE(Stored("wenku_is_friend"), friendWas ? QStringLiteral("0") : QStringLiteral("1"));

        contact->clear();
        QCOMPARE(Stored("wenku_friend_content"), QString());
        contact->setFocus();
        // The first 18 characters are typed key by key. For the first contact that is "QQ 12345 &
        // it's #1" (2+1+5+1+1+1+4+1+2 characters), and the rest, ", 微信 abc%20", is inserted as a
        // paste. For the empty contact, both parts are empty.
        QTest::keyClicks(contact, contacts[round].left(18));  // typed
        QCOMPARE(Stored("wenku_friend_content"), contacts[round].left(18));
        contact->insert(contacts[round].mid(18));            // pasted
        QCOMPARE(Stored("wenku_friend_content"), contacts[round]);

        split->clear();
        QCOMPARE(Stored("wenku_time_split"), QString());
        QTest::keyClicks(split, minutes[round]);
        QCOMPARE(Stored("wenku_time_split"), minutes[round]);
        // The first window is destroyed before the second starts, so the second can only show what
        // the store holds.
        window.reset();

        // A new start shows them again.
        window = m_world.startWindow();
        QVERIFY(window);
        QCOMPARE(Control<QCheckBox>(*window, "Chk_is_help")->isChecked(), !helpWas);
        QCOMPARE(Control<QCheckBox>(*window, "Chk_is_friend")->isChecked(), !friendWas);
        QCOMPARE(Control<QLineEdit>(*window, "Txt_friend_content")->text(), contacts[round]);
        QCOMPARE(Control<QLineEdit>(*window, "Txt_time_split")->text(), minutes[round]);
        // The restart must not have rewritten the contact in the store.
        QCOMPARE(Stored("wenku_friend_content"), contacts[round]);
    }
}

// Every non-digit is dropped, whether it is between digits, punctuation or a blank. A row of
// letters alone keeps nothing.
void TestWindowPreferences::timeBoxTakesDigitsOnly_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("digits") << "30" << "30";
    QTest::newRow("letters between") << "4a5" << "45";
    QTest::newRow("punctuation and blanks") << "1 2-3.4" << "1234";
    QTest::newRow("only letters") << "abc" << "";
}

// Each row types into an emptied box and checks both the box and the store. The second part checks
// Backspace and a non-digit put in without typing.
void TestWindowPreferences::timeBoxTakesDigitsOnly()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    auto window = m_world.startWindow();
    QVERIFY(window);
    auto *split = Control<QLineEdit>(*window, "Txt_time_split");
    split->clear();
    split->setFocus();
    QTest::keyClicks(split, typed);
    QCOMPARE(split->text(), kept);
    QCOMPARE(Stored("wenku_time_split"), kept);
    // Return and Space must leave the text as it was.
    QTest::keyClick(split, Qt::Key_Return);
    QTest::keyClick(split, Qt::Key_Space);
    QCOMPARE(split->text(), kept);

    // Backspace works; text put in without typing is no more than typing can make.
    split->clear();
    QTest::keyClicks(split, QStringLiteral("98"));
    QTest::keyClick(split, Qt::Key_Backspace);
    QCOMPARE(split->text(), QStringLiteral("9"));
    // insert() bypasses the key path, and the non-digit must still be refused.
    split->insert(QStringLiteral("x"));
    QCOMPARE(split->text(), QStringLiteral("9"));
    QCOMPARE(Stored("wenku_time_split"), QStringLiteral("9"));
}

// The limit is the minutes of a day, 1440. A keystroke or paste that would pass it, or make the
// text longer than four digits, is refused, and the text stays as it was. Zero alone is shown but
// not stored. For example, "1" followed by a pasted "500" would make 1500, so the box keeps "1".
void TestWindowPreferences::timeBoxTakesMinutesOfADay_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");   // then typed at the end of the box
    QTest::addColumn<QString>("pasted");  // then pasted at the end
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored");  // the store held "60" before the typing
    // Typing "1440" exactly is accepted and stored.
    QTest::newRow("a day") << "" << "1440" << "" << "1440" << "1440";
    // The fourth digit would make 1441, so it is refused and the box keeps "144".
    QTest::newRow("more than a day") << "" << "1441" << "" << "144" << "144";
    QTest::newRow("a fifth digit") << "" << "12345" << "" << "1234" << "1234";
    // The whole paste is refused, not cut short. The box stays empty and the store keeps the "60"
    // written before.
    QTest::newRow("a mistyped paste") << "" << "" << "30112233445566" << "" << "60";
    QTest::newRow("a paste beyond a day") << "1" << "" << "500" << "1" << "60";
    // "1" followed by "20" gives 120, which is within a day, so it is shown and stored.
    QTest::newRow("a paste within a day") << "1" << "" << "20" << "120" << "120";
    QTest::newRow("zero is not stored") << "" << "0" << "" << "0" << "60";
    // A leading zero may stay while more digits follow. "0" then "10" gives "010", which is
    // stored.
    QTest::newRow("zero on its way to ten") << "" << "0" << "10" << "010" << "010";
    // The two "\b" characters are typed as Backspace keys and empty the box. An empty box is
    // stored as empty.
    QTest::newRow("emptied") << "45" << "\b\b" << "" << "" << "";
}

void TestWindowPreferences::timeBoxTakesMinutesOfADay()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    auto window = m_world.startWindow();
    QVERIFY(window);
    auto *split = Control<QLineEdit>(*window, "Txt_time_split");
    split->setFocus();
    split->clear();
    QTest::keyClicks(split, before);
    // The store is preset after the "before" text and before the typing. A stored value other than
    // "60" therefore comes from the typing or the paste.
    Module1::WriteSetting(QStringLiteral("wenku_time_split"), QStringLiteral("60"));
    QTest::keyClicks(split, typed);
    if (!pasted.isEmpty()) {
        QGuiApplication::clipboard()->setText(pasted);
        // end(false) moves the cursor to the end without selecting, so the paste is added after
        // the text instead of replacing a selection.
        split->end(false);
        split->paste();
    }
    QCOMPARE(split->text(), shown);
    QCOMPARE(Stored("wenku_time_split"), stored);
}

// Rows check the editing keys on the time box: the text after the keys, the store (expected to
// equal the text), the clipboard at the end, and whether the box still has the focus.
void TestWindowPreferences::timeBoxEditingKeys_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("clipboard");  // what the clipboard holds at the end
    QTest::addColumn<bool>("keepsFocus");
    QTest::newRow("Delete") << "123" << QStringList{"Home", "Delete"} << "23" << "" << true;
    // End, then two Shift+Left, selects "34", and Delete removes it.
    QTest::newRow("Delete a selection") << "1234" << QStringList{"End", "Shift+Left", "Shift+Left", "Delete"} << "12" << "" << true;
    QTest::newRow("Backspace") << "123" << QStringList{"End", "Backspace"} << "12" << "" << true;
    QTest::newRow("Tab") << "45" << QStringList{"Tab"} << "45" << "" << false;
    QTest::newRow("arrows") << "13" << QStringList{"End", "Left", "2", "Right", "4"} << "1234" << "" << true;
    QTest::newRow("Home and End") << "23" << QStringList{"Home", "1", "End", "4"} << "1234" << "" << true;
    // After Ctrl+A selects everything, a digit replaces the whole text.
    QTest::newRow("select all, then a digit") << "999" << QStringList{"Ctrl+A", "5"} << "5" << "" << true;
    QTest::newRow("copy") << "78" << QStringList{"Ctrl+A", "Ctrl+C", "End"} << "78" << "78" << true;
    // Shift+Home selects "12" and Ctrl+X cuts it, leaving the box empty and "12" on the clipboard.
    // Typing "3" and pasting then gives "312".
    QTest::newRow("cut and paste") << "12" << QStringList{"Shift+Home", "Ctrl+X", "3", "Ctrl+V"} << "312" << "12" << true;
    QTest::newRow("letters still cancelled") << "12" << QStringList{"End", "a", "Z", " ", "3"} << "123" << "" << true;
}

void TestWindowPreferences::timeBoxEditingKeys()
{
    QFETCH(QString, before);
    QFETCH(QStringList, keys);
    QFETCH(QString, after);
    QFETCH(QString, clipboard);
    QFETCH(bool, keepsFocus);
    auto window = m_world.startWindow();
    QVERIFY(window);
    auto *split = Control<QLineEdit>(*window, "Txt_time_split");
    // The Tab row edits nothing yet expects "45" in the store, so the stored value is expected to
    // follow setText as well.
    split->setText(before);
    split->setFocus();
    QCOMPARE(window->focusWidget(), split);
    // Clearing the clipboard first means rows expecting an empty clipboard show that no key copied
    // anything.
    QGuiApplication::clipboard()->clear();
    for (const QString &key : std::as_const(keys))
        Press(split, key);
    QCOMPARE(split->text(), after);
    QCOMPARE(Stored("wenku_time_split"), after);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    // Only Tab is expected to move the focus away from the box.
    QCOMPARE(window->focusWidget() == split, keepsFocus);
}

// The writes column counts updates of the help setting from the confirmation click on, as recorded
// by WriteLog.
void TestWindowPreferences::neverHelp_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("helping");
    QTest::addColumn<int>("writes");  // of wenku_is_help, after the click
    // Confirmed while helping: the button writes 0, and unchecking the box writes 0 once more.
    QTest::newRow("yes, helping") << QMessageBox::Yes << true << 2;
    QTest::newRow("yes, not helping") << QMessageBox::Yes << false << 1;
    // With "No", no write happens, whatever the box held.
    QTest::newRow("no, helping") << QMessageBox::No << true << 0;
    QTest::newRow("no, not helping") << QMessageBox::No << false << 0;
}

void TestWindowPreferences::neverHelp()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, helping);
    QFETCH(int, writes);
    // Started as the pop-up, so the refusal slides the window out and ends the program.
    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    auto *help = Control<QCheckBox>(*window, "Chk_is_help");
    help->setChecked(helping);
    QCOMPARE(Stored("wenku_is_help"), helping ? QStringLiteral("1") : QStringLiteral("0"));
    // Waiting for the slide-in to end lets the "show" direction and the idle timer be checked in
    // the "No" rows.
    QVERIFY(QTest::qWaitFor([&] { return !window->slideTimer()->isActive(); }, 20000));
    QSignalSpy ended(window.get(), &frmMain::programEnd);
    // The log starts after setChecked, so the write that call made is not counted.
    WriteLog log;

    MessageBoxes::setNextAnswer(answer);
    QTest::mouseClick(Control<QAbstractButton>(*window, "Cmd_never_no"), Qt::LeftButton);
    QCOMPARE(log.writesOf("wenku_is_help"), writes);
    const auto boxes = MessageBoxes::shown();
    // Exactly one confirmation box appears, with this caption, this text and only Yes and No.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().caption, QStringLiteral("拒绝互助"));
    QCOMPARE(boxes.first().text, QStringLiteral("您确认真的如此“残忍”的永远拒绝帮忙吗！"));
    QCOMPARE(boxes.first().buttons, QMessageBox::Yes | QMessageBox::No);

    if (answer == QMessageBox::Yes) {
        QCOMPARE(Stored("wenku_is_help"), QStringLiteral("0"));
        QVERIFY(!help->isChecked());
        QCOMPARE(window->slideDirection(), QStringLiteral("hide"));
        QVERIFY(ended.wait(20000));
    } else {
        QCOMPARE(Stored("wenku_is_help"), helping ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(help->isChecked(), helping);
        QCOMPARE(window->slideDirection(), QStringLiteral("show"));
        QVERIFY(!window->slideTimer()->isActive());
        QCOMPARE(ended.count(), 0);
        QVERIFY(window->isVisible());
    }
}

// The "not this time" counter goes up by one for each click, including a click made while the
// window slides out. The program still ends only once.
void TestWindowPreferences::notThisTimeCountsAndSlidesOut()
{
    auto window = m_world.startWindow({QStringLiteral("/auto_show_up")});
    QVERIFY(window);
    // Written after the window has started, so the click's increment is measured from a known 41.
    Module1::WriteSetting(QStringLiteral("wenku_next_time"), QStringLiteral("41"));
    QSignalSpy ended(window.get(), &frmMain::programEnd);
    auto *notNow = Control<QAbstractButton>(*window, "Cmd_next_time");
    QTest::mouseClick(notNow, Qt::LeftButton);
    QCOMPARE(Stored("wenku_next_time"), QStringLiteral("42"));
    QCOMPARE(window->slideDirection(), QStringLiteral("hide"));
    QVERIFY(window->slideTimer()->isActive());
    // A second click while it slides counts again.
    QTest::mouseClick(notNow, Qt::LeftButton);
    QCOMPARE(Stored("wenku_next_time"), QStringLiteral("43"));
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.count(), 1);
    QVERIFY(!window->isVisible());
}

// The purchase address is the deployment's maker home address plus a fixed path, with mkey written
// by TextForms::NumberText and V=2.0.
void TestWindowPreferences::buyOpensThePurchasePage()
{
    auto window = m_world.startWindow();
    QVERIFY(window);
    QTest::mouseClick(Control<QAbstractButton>(*window, "Cmd_buy"), Qt::LeftButton);
    QCOMPARE(m_opened, QStringList{Deployment::current().text(DeploymentKey::MakerHomeUrl)
                                   + QStringLiteral("/wenku_buy.php?form=tovali_wenku_soft&mkey=")
                                   + TextForms::NumberText(window->mkeyValue()) + QStringLiteral("&V=2.0")});
}

// Moving the database file away makes the next settings write fail. The state line must then show
// a text starting with the failure message in red (255, 0, 0), the window must stay open, and the
// program must not end.
void TestWindowPreferences::failedWriteIsShownAndTheProgramGoesOn()
{
    auto window = m_world.startWindow();
    QVERIFY(window);
    QSignalSpy ended(window.get(), &frmMain::programEnd);
    // The file is renamed to a sibling ending in ".away" and renamed back later, so the same store
    // is restored.
    const QString saved = m_world.install.databasePath() + QStringLiteral(".away");
    QVERIFY(QFile::rename(m_world.install.databasePath(), saved));
    auto *contact = Control<QLineEdit>(*window, "Txt_friend_content");
    contact->setFocus();
    QTest::keyClicks(contact, QStringLiteral("z"));
    auto *state = Control<QLabel>(*window, "Lab_up_state");
    QVERIFY2(state->text().startsWith(QStringLiteral("设置保存失败")), qPrintable(state->text()));
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(window->isVisible());
    QCOMPARE(ended.count(), 0);
    // The box still works, and writes again once the store is back.
    QVERIFY(QFile::rename(saved, m_world.install.databasePath()));
    QTest::mouseClick(Control<QCheckBox>(*window, "Chk_is_friend"), Qt::LeftButton, {}, QPoint(6, 8));
    // The store is compared with the box's state after the click, whichever way the click turned
    // it.
    QCOMPARE(Stored("wenku_is_friend"), Control<QCheckBox>(*window, "Chk_is_friend")->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

TOVALI_WINDOW_TEST_MAIN(TestWindowPreferences)
#include "test_window_preferences.moc"
