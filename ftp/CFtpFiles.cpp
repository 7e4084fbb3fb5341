/*
 * Keeps the listing entries as owned pointers in a vector and maps callers' 1-based positions onto
 * its 0-based indices. Item and Remove both go through checkedIndex, so a bad position throws
 * before any access.
 */
#include "CFtpFiles.h"

#include <limits>
#include <stdexcept>
#include <string>

CFtpFile *CFtpFiles::Add(std::unique_ptr<CFtpFile> oFtpFile, const QString &vKey)
{
    Q_UNUSED(vKey)
    if (!oFtpFile)
        throw std::invalid_argument("CFtpFiles::Add: no entry given");
    // Count() is an int; refuse rather than let positions wrap.
    if (m_items.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("CFtpFiles::Add: collection is full");
    m_items.push_back(std::move(oFtpFile));
    // The pointer stays valid while the entry remains, because vector growth moves only the
    // unique_ptr, not the entry itself.
    return m_items.back().get();
}

CFtpFile *CFtpFiles::Add(const CFtpFile &oFtpFile, const QString &vKey)
{
    return Add(std::make_unique<CFtpFile>(oFtpFile), vKey);
}

CFtpFile *CFtpFiles::Item(int vntIndexKey) const
{
    return m_items[checkedIndex(vntIndexKey)].get();
}

int CFtpFiles::Count() const
{
    return static_cast<int>(m_items.size());
}

void CFtpFiles::Remove(int vntIndexKey)
{
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(checkedIndex(vntIndexKey)));
}

std::size_t CFtpFiles::checkedIndex(int vntIndexKey) const
{
    if (vntIndexKey < 1 || vntIndexKey > Count())
        throw std::out_of_range("CFtpFiles: position " + std::to_string(vntIndexKey)
                                + " outside 1.." + std::to_string(Count()));
    // Position 1 maps to index 0. With three entries, position 3 gives index 2 and position 4
    // throws.
    return static_cast<std::size_t>(vntIndexKey - 1);
}
