#pragma once
// What a run did, kept so that a volunteer can send someone the reason an upload failed:
// service calls and their outcomes, each upload attempt with the FTP control transcript,
// each outcome. One file per user, owner-only (0600), rotated into one ".1" file when it
// passes MaxBytes, so it never grows past twice that.
//
// Where: beside the settings in a portable install (ROOT/data/), else the user's state
// folder ($XDG_STATE_HOME/tovali-wenku, by default ~/.local/state/tovali-wenku).
//
// Secrets never reach the file: Write masks an FTP PASS command's argument itself, and
// callers never pass the database key or an account's password in any other form.

#include <QString>

namespace RunLog {

constexpr qint64 MaxBytes = 2 * 1024 * 1024;
// What one run of entries of one area (an attempt's FTP transcript between its upload entries)
// may take of the log, so that a flood never rotates the attempt's start away.
constexpr qint64 MaxRunBytes = 256 * 1024;

// The folder for a settings file: its own folder when the install is portable, else the
// user's state folder. Nothing is created.
QString FolderFor(const QString &settingsPath, bool portable);
// Starts writing to `folder`/tovali-wenku.log (creating the folder 0700 and the file 0600).
// A folder that is not the user's own (or open to others) is not used: the log goes to a folder
// of ours in the runtime folder, and says so. The file is never reached through a link.
// Before Open, or when the file cannot be written, Write does nothing.
void Open(const QString &folder);
void Close();
QString FilePath();  // empty when no log is open
QString Folder();

// One line: the time, the area ("service", "upload", "ftp", ...) and the text. Line breaks
// in the text are written as " | " so that every entry stays one line; every other control
// character, line separator and bidi control as \xNN or \uNNNN. A line repeated after itself is
// written once, then once more with its count ("150 x ×12,000"). Identity values, the identity
// query's keys and the home folder ("~") are masked.
void Write(const QString &area, const QString &text);

// A value never written as it is (an identity value): "****" in its place.
void MaskValue(const QString &value);

// One line of outside text as the log shows it: controls, line separators and bidi controls
// escaped, nothing else changed.
QString Printable(const QString &line);

// "PASS anything" → "PASS ****" (case-insensitive, as a server reads it); other lines unchanged.
QString MaskSecrets(const QString &line);

}  // namespace RunLog
