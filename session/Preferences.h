#pragma once
// The volunteer's preferences as typed values: one table of keys (the settings store's rows),
// read and written through the store; no statement of the store's leaves this file.
// Every operation raises what the store raises (Module1::SettingsError).

#include <QString>

namespace Preferences {

enum class Key { UserNumber, IsHelp, IsFriend, FriendContent, TimeSplit, NextTime };

// The store's name for a key ("wenku_is_help").
QString Name(Key key);

QString Text(Key key);
void SetText(Key key, const QString &value);
// A check box: stored as a number, checked when not zero. Text that is no number, or a number
// no check box value reaches, means a damaged store: throws std::runtime_error.
bool Flag(Key key);
void SetFlag(Key key, bool on);
// The installation's number (user_number); throws std::runtime_error when it is no number.
double UserNumber();
// 这次不帮忙: the count of times not helped goes up by one, in the store itself.
void CountNotThisTime();

}  // namespace Preferences
