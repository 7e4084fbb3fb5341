#pragma once

#include "CFtpFile.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Ordered collection of listing entries, positions counted from 1. Owns its entries.
// Entries are kept by position only: the key given to Add is accepted for callers that
// pass one, and two entries may share a name.
class CFtpFiles
{
    using Storage = std::vector<std::unique_ptr<CFtpFile>>;

    template<typename Value, typename Base>
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CFtpFile;
        using difference_type = std::ptrdiff_t;
        using pointer = Value *;
        using reference = Value &;

        explicit Iterator(Base it) : m_it(it) {}
        reference operator*() const { return **m_it; }
        pointer operator->() const { return m_it->get(); }
        Iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++m_it;
            return old;
        }
        bool operator==(const Iterator &other) const { return m_it == other.m_it; }
        bool operator!=(const Iterator &other) const { return m_it != other.m_it; }

    private:
        Base m_it;
    };

public:
    using iterator = Iterator<CFtpFile, Storage::iterator>;
    using const_iterator = Iterator<const CFtpFile, Storage::const_iterator>;

    CFtpFiles() = default;
    CFtpFiles(const CFtpFiles &) = delete;
    CFtpFiles &operator=(const CFtpFiles &) = delete;
    CFtpFiles(CFtpFiles &&) noexcept = default;
    CFtpFiles &operator=(CFtpFiles &&) noexcept = default;
    ~CFtpFiles() = default;

    // Appends the entry and returns it; the collection takes ownership.
    // A null pointer throws std::invalid_argument.
    CFtpFile *Add(std::unique_ptr<CFtpFile> oFtpFile, const QString &vKey = QString());
    // Appends a copy of the entry and returns the stored copy.
    CFtpFile *Add(const CFtpFile &oFtpFile, const QString &vKey = QString());

    // 1-based; a position outside 1..Count() throws std::out_of_range.
    CFtpFile *Item(int vntIndexKey) const;
    int Count() const;
    void Remove(int vntIndexKey);

    // Lines of the listing that were read as no entry because their format was not known.
    const QStringList &UnreadLines() const { return m_unreadLines; }
    void AddUnreadLine(const QString &line) { m_unreadLines.append(line); }

    // Range-for over the entries in order (the collection's enumerator).
    iterator begin() { return iterator(m_items.begin()); }
    iterator end() { return iterator(m_items.end()); }
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

private:
    std::size_t checkedIndex(int vntIndexKey) const;

    Storage m_items;
    QStringList m_unreadLines;
};
