#include "project/PropertyList.h"

#include <QXmlStreamReader>

#include <plist/plist.h>

#include <limits>
#include <vector>

namespace corvane::propertylist {

void NodeDeleter::operator()(void* node) const
{
    plist_free(static_cast<plist_t>(node));
}

namespace {

quint64 readBigEndian(const uchar* data, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | data[i];
    return value;
}

// XML: the element depth, read without recursion. Malformed XML is left to libplist to refuse.
bool xmlNestingIsSane(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // plist > dict/array > ... : two levels above the first container.
            if (++depth > kMaxNesting + 2)
                return false;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return true;
}

// Binary: containers can only nest as deep as there are containers on one path, so counting the
// array, set and dictionary objects bounds the depth without walking references. Offsets that
// do not fit the data are left to libplist to refuse.
bool binaryNestingIsSane(const QByteArray& bytes)
{
    constexpr qsizetype kTrailer = 32;
    if (bytes.size() < 8 + kTrailer)
        return true;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* trailer = data + bytes.size() - kTrailer;
    const int offsetSize = trailer[6];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || objectCount > quint64(bytes.size())
        || tableOffset > quint64(bytes.size())
        || objectCount * quint64(offsetSize) > quint64(bytes.size()) - tableOffset) {
        return true;
    }
    quint64 containers = 0;
    for (quint64 i = 0; i < objectCount; ++i) {
        const quint64 offset = readBigEndian(data + tableOffset + i * offsetSize, offsetSize);
        if (offset >= quint64(bytes.size()))
            continue;
        const uchar type = data[offset] >> 4;
        if (type == 0xA || type == 0xB || type == 0xC || type == 0xD) {
            if (++containers > quint64(kMaxNesting))
                return false;
        }
    }
    return true;
}

} // namespace

Node parse(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return nullptr;
    const bool binary = bytes.startsWith("bplist00");
    if (binary ? !binaryNestingIsSane(bytes) : !xmlNestingIsSane(bytes))
        return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    return Node(root);
}

std::optional<QString> dictionaryString(const Node& root, const char* key)
{
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;
    plist_t item = plist_dict_get_item(root.get(), key);
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(item, &length);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value, static_cast<qsizetype>(length));
}

} // namespace corvane::propertylist
