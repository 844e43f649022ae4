#pragma once

#include <QByteArray>

#include <cstdint>

namespace corvane {

// A bounds-checked little-endian reader over a byte range of outside input. Every read either
// fits inside the range or fails (returns false and leaves the cursor where it was), so a
// length field can never lead a reader past its data.
class ByteCursor {
public:
    // An empty range (to be filled by take or lengthPrefixed).
    ByteCursor() : ByteCursor(empty(), 0, 0) {}
    explicit ByteCursor(const QByteArray& data) : ByteCursor(data, 0, data.size()) {}
    ByteCursor(const QByteArray& data, qint64 begin, qint64 end) : m_data(&data), m_begin(begin), m_end(end), m_pos(begin) {}

    qint64 position() const { return m_pos; }
    qint64 remaining() const { return m_end - m_pos; }
    bool atEnd() const { return m_pos >= m_end; }

    bool skip(qint64 count)
    {
        if (count < 0 || count > remaining())
            return false;
        m_pos += count;
        return true;
    }
    bool u8(std::uint8_t& value) { return readLittleEndian(value, 1); }
    bool u16(std::uint16_t& value) { return readLittleEndian(value, 2); }
    bool u32(std::uint32_t& value) { return readLittleEndian(value, 4); }
    bool u64(std::uint64_t& value) { return readLittleEndian(value, 8); }

    // A sub-range of `count` bytes starting here; the cursor moves past it.
    bool take(qint64 count, ByteCursor& part)
    {
        if (count < 0 || count > remaining())
            return false;
        part = ByteCursor(*m_data, m_pos, m_pos + count);
        m_pos += count;
        return true;
    }
    // A sub-range prefixed by a 32-bit length (the APK Signature Scheme's framing).
    bool lengthPrefixed(ByteCursor& part)
    {
        const qint64 start = m_pos;
        std::uint32_t length = 0;
        if (!u32(length) || !take(length, part)) {
            m_pos = start;
            return false;
        }
        return true;
    }
    QByteArray bytes() const { return m_data->mid(m_pos, m_end - m_pos); }

private:
    static const QByteArray& empty()
    {
        static const QByteArray none;
        return none;
    }

    template <typename T>
    bool readLittleEndian(T& value, int size)
    {
        if (remaining() < size)
            return false;
        T result = 0;
        for (int i = 0; i < size; ++i)
            result |= T(std::uint8_t(m_data->at(m_pos + i))) << (8 * i);
        value = result;
        m_pos += size;
        return true;
    }

    const QByteArray* m_data;
    qint64 m_begin;
    qint64 m_end;
    qint64 m_pos;
};

} // namespace corvane
