#include "project/PropertyList.h"

#include <QXmlStreamReader>

#include <plist/plist.h>

#include <algorithm>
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

// Binary: objects refer to each other by index, so one array or dictionary can be referred to many
// times, and libplist copies it for every reference. A few hundred bytes whose arrays each hold
// the next one twice expand to 2^n nodes and never finish; a reference back to an enclosing
// container never ends at all. The references are walked once (without recursion) to measure the
// tree libplist would build: its depth, its number of nodes and whether it has a cycle. A list
// that cannot be measured (a header, offset or reference that does not fit) is refused too:
// libplist only notices a broken reference when it reaches it, after expanding what came before.
bool binaryNestingIsSane(const QByteArray& bytes)
{
    constexpr qsizetype kTrailer = 32;
    if (bytes.size() < 8 + kTrailer)
        return true;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    const uchar* trailer = data + bytes.size() - kTrailer;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 topObject = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount > size || topObject >= objectCount
        || tableOffset > size || objectCount * quint64(offsetSize) > size - tableOffset) {
        return false;
    }

    // The references each container holds (a dictionary's keys and values), as positions in the data.
    struct Refs {
        bool container = false;
        quint64 first = 0;
        quint64 count = 0;
    };
    std::vector<Refs> refs(objectCount);
    for (quint64 i = 0; i < objectCount; ++i) {
        const quint64 offset = readBigEndian(data + tableOffset + i * offsetSize, offsetSize);
        if (offset >= size)
            return false;
        const uchar marker = data[offset];
        const uchar type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD)
            continue;
        quint64 count = marker & 0x0F;
        quint64 position = offset + 1;
        if (count == 0x0F) {
            if (position >= size || (data[position] >> 4) != 0x1)
                return false;
            const int countSize = 1 << (data[position] & 0x0F);
            if (countSize > 8 || position + 1 + quint64(countSize) > size)
                return false;
            count = readBigEndian(data + position + 1, countSize);
            position += 1 + quint64(countSize);
        }
        if (type == 0xD) {
            if (count > size)
                return false;
            count *= 2;
        }
        if (count > (size - position) / quint64(refSize))
            return false;
        refs[i] = {true, position, count};
    }

    // Depth-first from the top object: depth and node count of each object's expanded tree, each
    // object measured once.
    constexpr quint64 kUnvisited = std::numeric_limits<quint64>::max();
    constexpr quint64 kInProgress = kUnvisited - 1;
    std::vector<quint64> nodes(objectCount, kUnvisited);
    std::vector<int> depths(objectCount, 0);
    struct Frame {
        quint64 object;
        quint64 next = 0;   // the next reference to follow
        quint64 nodes = 1;  // itself and the children measured so far
        int depth = 0;      // the deepest child so far
    };
    std::vector<Frame> stack{Frame{topObject}};
    nodes[topObject] = kInProgress;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const Refs& own = refs[frame.object];
        if (frame.next < own.count) {
            const quint64 child = readBigEndian(data + own.first + frame.next * quint64(refSize), refSize);
            ++frame.next;
            if (child >= objectCount)
                return false;
            if (nodes[child] == kInProgress)
                return false;   // a container inside itself
            if (nodes[child] == kUnvisited) {
                if (stack.size() > std::size_t(kMaxNesting))
                    return false;   // every frame on the stack is a container
                nodes[child] = kInProgress;
                stack.push_back(Frame{child});
                continue;
            }
            frame.nodes += nodes[child];
            frame.depth = std::max(frame.depth, depths[child]);
            if (frame.nodes > quint64(kMaxNodes))
                return false;
            continue;
        }
        const quint64 object = frame.object;
        nodes[object] = frame.nodes;
        depths[object] = frame.depth + (own.container ? 1 : 0);
        if (depths[object] > kMaxNesting)
            return false;
        stack.pop_back();
        if (!stack.empty()) {
            Frame& parent = stack.back();
            parent.nodes += nodes[object];
            parent.depth = std::max(parent.depth, depths[object]);
            if (parent.nodes > quint64(kMaxNodes))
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
