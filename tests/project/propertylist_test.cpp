#include "core/Error.h"
#include "project/ProjectIdentity.h"
#include "project/PropertyList.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::TempDir;

namespace {

// A minimal binary property list writer: objects in order, 2-byte references, 4-byte offsets.
QByteArray bigEndian(quint64 value, int size)
{
    QByteArray out(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

QByteArray header(int type, int count)
{
    if (count < 15)
        return QByteArray(1, char((type << 4) | count));
    return QByteArray(1, char((type << 4) | 0x0F)) + char(0x11) + bigEndian(quint64(count), 2);
}

QByteArray ascii(const QByteArray& text) { return header(0x5, int(text.size())) + text; }

QByteArray array(const QList<int>& refs)
{
    QByteArray out = header(0xA, int(refs.size()));
    for (int ref : refs)
        out += bigEndian(quint64(ref), 2);
    return out;
}

QByteArray dict(const QList<QPair<int, int>>& members)
{
    QByteArray out = header(0xD, int(members.size()));
    for (const auto& member : members)
        out += bigEndian(quint64(member.first), 2);
    for (const auto& member : members)
        out += bigEndian(quint64(member.second), 2);
    return out;
}

QByteArray binaryPlist(const QList<QByteArray>& objects, int top = 0)
{
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets << quint64(out.size());
        out += object;
    }
    const quint64 tableOffset = quint64(out.size());
    for (quint64 offset : offsets)
        out += bigEndian(offset, 4);
    out += QByteArray(6, '\0') + char(4) + char(2) + bigEndian(quint64(objects.size()), 8) + bigEndian(quint64(top), 8)
        + bigEndian(tableOffset, 8);
    return out;
}

// {"DL_Build_ID": "DL1", "k": <object 4>} followed by `rest` (objects 4, 5, ...).
QByteArray infoPlistWith(const QList<QByteArray>& rest)
{
    return binaryPlist(QList<QByteArray>{dict({{1, 2}, {3, 4}}), ascii("DL_Build_ID"), ascii("DL1"), ascii("k")} + rest);
}

} // namespace

// libplist copies an object once per reference to it: 40 arrays that each hold the next one twice
// are 236 bytes and 2^40 nodes: parsing never finished (the property list fuzz target keeps such an
// input among its seeds). A reference back to an enclosing container would never end at all.
TEST(PropertyList, SharedAndCircularReferencesAreRefusedQuickly)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QList<QByteArray> doubling;
    for (int i = 0; i < 40; ++i)
        doubling << array({4 + i + 1, 4 + i + 1});
    doubling << ascii("leaf");
    const Case cases[] = {
        {"arrays holding the next one twice", infoPlistWith(doubling)},
        {"array inside itself", infoPlistWith({array({4})})},
        {"dictionary inside itself", binaryPlist({dict({{1, 0}}), ascii("a")})},
        {"cycle through two arrays", infoPlistWith({array({5}), array({6, 4}), ascii("x")})},
        // libplist notices a reference to a missing object only when it gets there: after it has
        // expanded everything before it.
        {"broken reference after a doubling chain", [&] {
             QList<QByteArray> broken = doubling;
             broken[30] = array({4 + 31, 999});
             return infoPlistWith(broken);
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(propertylist::parse(c.bytes));
        TempDir dir;
        dir.write(QStringLiteral("Info.plist"), c.bytes);
        EXPECT_THROW(ProjectIdentityReader::readDLBuildID(dir.path()), SystemError);
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

// What real writers produce still reads: equal strings stored once and referred to from many
// places, and many containers side by side (more than the nesting limit, but shallow).
TEST(PropertyList, SharedStringsAndManyShallowContainersRead)
{
    QList<QByteArray> objects{dict({{1, 2}, {3, 4}}), ascii("DL_Build_ID"), ascii("DL1"), ascii("k")};
    QList<int> members;
    for (int i = 0; i < 300; ++i)
        members << 5 + i;
    objects << array(members);
    for (int i = 0; i < 300; ++i)
        objects << dict({{1, 2}, {3, 2}});   // the same key and value strings in every one
    const QByteArray bytes = binaryPlist(objects);

    const propertylist::Node root = propertylist::parse(bytes);
    ASSERT_TRUE(root);
    EXPECT_EQ(propertylist::dictionaryString(root, "DL_Build_ID"), QStringLiteral("DL1"));
    TempDir dir;
    dir.write(QStringLiteral("Info.plist"), bytes);
    EXPECT_EQ(ProjectIdentityReader::readDLBuildID(dir.path()), QStringLiteral("DL1"));
}
