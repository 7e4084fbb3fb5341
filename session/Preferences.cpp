/*
 * Maps each Key to its row name in the settings store through one table, and turns the stored text
 * into typed values. Every read and write goes through Name, so a key missing from the table
 * throws std::out_of_range before the store is touched. Numbers are read by parsing the trimmed
 * text as a double; flags are written as the integer 1 or 0.
 */
#include "Preferences.h"

#include "support/SettingsStore.h"

#include <cmath>
#include <stdexcept>

namespace Preferences {

namespace {

struct Row
{
    Key key;
    const char *name;
};

// One row per Key; Name searches the rows in order.
const Row Rows[] = {
    {Key::UserNumber, "user_number"},
    {Key::IsHelp, "wenku_is_help"},
    {Key::IsFriend, "wenku_is_friend"},
    {Key::FriendContent, "wenku_friend_content"},
    {Key::TimeSplit, "wenku_time_split"},
    {Key::NextTime, "wenku_next_time"},
};

}  // namespace

QString Name(Key key)
{
    for (const Row &row : Rows)
        if (row.key == key)
            return QString::fromLatin1(row.name);
    throw std::out_of_range("unknown preference");
}

QString Text(Key key)
{
    return Module1::ReadSetting(Name(key));
}

void SetText(Key key, const QString &value)
{
    Module1::WriteSetting(Name(key), value);
}

bool Flag(Key key)
{
    bool ok = false;
    // The value is rounded to the nearest integer and must fit a 16-bit signed number. "1" gives
    // true, " 0 " and "0.4" give false, while "abc" and "40000" throw.
    const double value = Text(key).trimmed().toDouble(&ok);
    if (!ok || std::nearbyint(value) < -32768 || std::nearbyint(value) > 32767)
        throw std::runtime_error("a check box setting is not a number");
    return std::nearbyint(value) != 0;
}

void SetFlag(Key key, bool on)
{
    // Written as an integer, which Flag reads back as 1 or 0.
    Module1::WriteSetting(Name(key), qint64(on ? 1 : 0));
}

double UserNumber()
{
    bool ok = false;
    // Any text that parses as a double is accepted, with no range check.
    const double value = Text(Key::UserNumber).trimmed().toDouble(&ok);
    if (!ok)
        throw std::runtime_error("user_number is not a number");
    return value;
}

void CountNotThisTime()
{
    // The increment runs in SQL, with ?1 bound to the row name, so no value is read into this
    // process. If no row has that name, the update changes nothing.
    Module1::ExecuteSql(QStringLiteral("update soft_set set content=content+1 where field_name=?1"),
                        {Name(Key::NextTime)});
}

}  // namespace Preferences
