#include "android/PackageManifest.h"

#include "android/ByteCursor.h"

#include <QList>

namespace corvane {

namespace {

const QString kAndroidNamespace = QStringLiteral("http://schemas.android.com/apk/res/android");

// The framework attribute ids (android.R.attr) of the attributes read here. Compiled manifests
// name attributes by these ids; the names in the string pool may be stripped or obfuscated.
constexpr quint32 kAttrDebuggable = 0x0101000f;
constexpr quint32 kAttrMinSdkVersion = 0x0101020c;
constexpr quint32 kAttrVersionCode = 0x0101021b;
constexpr quint32 kAttrVersionName = 0x0101021c;

// One attribute value as the compiled form gives it.
struct AttributeValue {
    enum class Kind { none, text, integer, boolean, reference } kind = Kind::none;
    QString text;
    qint64 number = 0;
    bool flag = false;
    quint32 referenceId = 0;
};

enum class ManifestAttribute { other, packageName, versionCode, versionName, debuggable, minSdkVersion };

ManifestAttribute identify(const QString& element, const QString& ns, const QString& name, quint32 resourceId)
{
    const bool android = ns == kAndroidNamespace;
    const auto is = [&](quint32 id, const char* attributeName) {
        return resourceId != 0 ? resourceId == id : android && name == QLatin1String(attributeName);
    };
    if (element == QLatin1String("manifest")) {
        if (ns.isEmpty() && name == QLatin1String("package"))
            return ManifestAttribute::packageName;
        if (is(kAttrVersionCode, "versionCode"))
            return ManifestAttribute::versionCode;
        if (is(kAttrVersionName, "versionName"))
            return ManifestAttribute::versionName;
    } else if (element == QLatin1String("application")) {
        if (is(kAttrDebuggable, "debuggable"))
            return ManifestAttribute::debuggable;
    } else if (element == QLatin1String("uses-sdk")) {
        if (is(kAttrMinSdkVersion, "minSdkVersion"))
            return ManifestAttribute::minSdkVersion;
    }
    return ManifestAttribute::other;
}

QString referenceText(quint32 id)
{
    return QStringLiteral("@0x%1").arg(id, 8, 16, QLatin1Char('0'));
}

void apply(PackageManifest& manifest, ManifestAttribute which, const AttributeValue& value)
{
    static const char* const names[] = {"", "package", "android:versionCode", "android:versionName", "android:debuggable",
                                        "android:minSdkVersion"};
    if (which == ManifestAttribute::other || value.kind == AttributeValue::Kind::none)
        return;
    if (value.kind == AttributeValue::Kind::reference) {
        const QString name = QLatin1String(names[int(which)]);
        if (!manifest.unresolved.contains(name))
            manifest.unresolved << name;
    }
    const QString asText = value.kind == AttributeValue::Kind::text        ? value.text
                           : value.kind == AttributeValue::Kind::integer   ? QString::number(value.number)
                           : value.kind == AttributeValue::Kind::boolean   ? QString::fromLatin1(value.flag ? "true" : "false")
                                                                     : referenceText(value.referenceId);
    switch (which) {
    case ManifestAttribute::packageName:
        manifest.packageName = asText;
        break;
    case ManifestAttribute::versionCode:
        manifest.versionCode = asText;
        break;
    case ManifestAttribute::versionName:
        manifest.versionName = asText;
        break;
    case ManifestAttribute::minSdkVersion:
        manifest.minSdkVersion = asText;
        break;
    case ManifestAttribute::debuggable:
        if (value.kind == AttributeValue::Kind::boolean)
            manifest.debuggable = value.flag;
        else if (value.kind == AttributeValue::Kind::text)
            manifest.debuggable = value.text.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        break;
    case ManifestAttribute::other:
        break;
    }
}

std::optional<PackageManifest> refuse(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}

// ---- binary XML

constexpr std::uint16_t kResXmlType = 0x0003;
constexpr std::uint16_t kResStringPoolType = 0x0001;
constexpr std::uint16_t kResXmlResourceMapType = 0x0180;
constexpr std::uint16_t kResXmlStartElementType = 0x0102;
constexpr std::uint16_t kResXmlEndElementType = 0x0103;
constexpr std::uint32_t kNoIndex = 0xffffffffu;
constexpr std::uint32_t kUtf8Flag = 1u << 8;

// Res_value data types.
constexpr std::uint8_t kTypeReference = 0x01;
constexpr std::uint8_t kTypeString = 0x03;
constexpr std::uint8_t kTypeIntDec = 0x10;
constexpr std::uint8_t kTypeIntHex = 0x11;
constexpr std::uint8_t kTypeIntBoolean = 0x12;

class StringPool {
public:
    bool load(const QByteArray& data, qint64 chunkStart, qint64 chunkEnd, std::uint16_t headerSize, QString& error)
    {
        ByteCursor header(data, chunkStart + 8, chunkEnd);
        std::uint32_t stringCount = 0, styleCount = 0, flags = 0, stringsStart = 0, stylesStart = 0;
        if (headerSize < 28 || !header.u32(stringCount) || !header.u32(styleCount) || !header.u32(flags)
            || !header.u32(stringsStart) || !header.u32(stylesStart)) {
            error = QStringLiteral("字符串池头部不完整");
            return false;
        }
        const qint64 chunkSize = chunkEnd - chunkStart;
        const qint64 offsetsEnd = qint64(headerSize) + 4 * (qint64(stringCount) + qint64(styleCount));
        if (offsetsEnd > chunkSize || (stringCount > 0 && (stringsStart < offsetsEnd || stringsStart >= chunkSize))) {
            error = QStringLiteral("字符串池的偏移表越界（%1 个字符串）").arg(stringCount);
            return false;
        }
        m_data = &data;
        m_offsets = chunkStart + headerSize;
        m_count = stringCount;
        m_strings = chunkStart + stringsStart;
        m_end = (styleCount > 0 && stylesStart > stringsStart && stylesStart <= chunkSize) ? chunkStart + stylesStart : chunkEnd;
        m_utf8 = flags & kUtf8Flag;
        return true;
    }
    bool loaded() const { return m_data != nullptr; }
    quint32 count() const { return m_count; }

    // The string at `index`; none when it lies outside the pool or is cut short.
    std::optional<QString> at(std::uint32_t index) const
    {
        if (!m_data || index >= m_count)
            return std::nullopt;
        ByteCursor offsets(*m_data, m_offsets + 4 * qint64(index), m_offsets + 4 * qint64(index) + 4);
        std::uint32_t offset = 0;
        offsets.u32(offset);
        if (qint64(offset) >= m_end - m_strings)
            return std::nullopt;
        ByteCursor cursor(*m_data, m_strings + offset, m_end);
        if (m_utf8) {
            // Two lengths, each in one byte or two (high bit set): characters, then bytes.
            qint64 characters = 0, bytes = 0;
            if (!utf8Length(cursor, characters) || !utf8Length(cursor, bytes))
                return std::nullopt;
            ByteCursor text;
            if (!cursor.take(bytes, text))
                return std::nullopt;
            return QString::fromUtf8(text.bytes());
        }
        std::uint16_t first = 0;
        if (!cursor.u16(first))
            return std::nullopt;
        qint64 length = first;
        if (first & 0x8000) {
            std::uint16_t second = 0;
            if (!cursor.u16(second))
                return std::nullopt;
            length = (qint64(first & 0x7fff) << 16) | second;
        }
        ByteCursor text;
        if (length > cursor.remaining() / 2 || !cursor.take(2 * length, text))
            return std::nullopt;
        const QByteArray raw = text.bytes();
        QString result(length, Qt::Uninitialized);
        for (qint64 i = 0; i < length; ++i)
            result[i] = QChar(char16_t(std::uint8_t(raw[2 * i]) | (std::uint16_t(std::uint8_t(raw[2 * i + 1])) << 8)));
        return result;
    }

private:
    static bool utf8Length(ByteCursor& cursor, qint64& length)
    {
        std::uint8_t first = 0;
        if (!cursor.u8(first))
            return false;
        length = first;
        if (first & 0x80) {
            std::uint8_t second = 0;
            if (!cursor.u8(second))
                return false;
            length = (qint64(first & 0x7f) << 8) | second;
        }
        return true;
    }

    const QByteArray* m_data = nullptr;
    qint64 m_offsets = 0;
    quint32 m_count = 0;
    qint64 m_strings = 0;
    qint64 m_end = 0;
    bool m_utf8 = false;
};

} // namespace

std::optional<PackageManifest> readBinaryManifest(const QByteArray& data, QString* error)
{
    const QString prefix = QStringLiteral("二进制 AndroidManifest.xml 无法读取：");
    if (data.size() > kMaxPackageManifestSize)
        return refuse(error, prefix + QStringLiteral("%1 字节，超过上限 %2 字节").arg(data.size()).arg(kMaxPackageManifestSize));
    ByteCursor file(data);
    std::uint16_t type = 0, headerSize = 0;
    std::uint32_t size = 0;
    if (!file.u16(type) || !file.u16(headerSize) || !file.u32(size) || type != kResXmlType)
        return refuse(error, prefix + QStringLiteral("不是二进制 XML（文件头不符）"));
    if (headerSize < 8 || size < headerSize || size > quint64(data.size()))
        return refuse(error, prefix + QStringLiteral("文件头的长度越界"));

    PackageManifest manifest;
    StringPool pool;
    QList<quint32> resourceIds;
    QStringList path;  // names of the open elements
    bool sawRoot = false;
    int nodes = 0;
    qint64 at = headerSize;
    QString problem;
    const auto string = [&](std::uint32_t index) -> QString {
        if (index == kNoIndex)
            return QString();
        return pool.at(index).value_or(QString());
    };
    while (at < qint64(size)) {
        ByteCursor chunk(data, at, size);
        std::uint16_t chunkType = 0, chunkHeader = 0;
        std::uint32_t chunkSize = 0;
        if (!chunk.u16(chunkType) || !chunk.u16(chunkHeader) || !chunk.u32(chunkSize) || chunkHeader < 8 || chunkSize < chunkHeader
            || chunkSize > quint64(qint64(size) - at))
            return refuse(error, prefix + QStringLiteral("偏移 %1 处的数据块长度越界").arg(at));
        if (++nodes > kMaxManifestNodes)
            return refuse(error, prefix + QStringLiteral("数据块超过 %1 个").arg(kMaxManifestNodes));
        const qint64 chunkEnd = at + chunkSize;
        switch (chunkType) {
        case kResStringPoolType:
            if (!pool.loaded() && !pool.load(data, at, chunkEnd, chunkHeader, problem))
                return refuse(error, prefix + problem);
            break;
        case kResXmlResourceMapType: {
            ByteCursor ids(data, at + chunkHeader, chunkEnd);
            resourceIds.clear();
            std::uint32_t id = 0;
            while (ids.u32(id))
                resourceIds << id;
            break;
        }
        case kResXmlStartElementType: {
            if (!pool.loaded())
                return refuse(error, prefix + QStringLiteral("元素出现在字符串池之前"));
            // The node header (line, comment), then the element: namespace, name, attribute layout.
            ByteCursor element(data, at + chunkHeader, chunkEnd);
            std::uint32_t nsIndex = 0, nameIndex = 0;
            std::uint16_t attributeStart = 0, attributeSize = 0, attributeCount = 0;
            if (chunkHeader < 16 || !element.u32(nsIndex) || !element.u32(nameIndex) || !element.u16(attributeStart)
                || !element.u16(attributeSize) || !element.u16(attributeCount))
                return refuse(error, prefix + QStringLiteral("偏移 %1 处的元素不完整").arg(at));
            const qint64 attributesBegin = at + chunkHeader + attributeStart;
            if (attributeCount > 0
                && (attributeSize < 20 || attributesBegin + qint64(attributeCount) * attributeSize > chunkEnd))
                return refuse(error, prefix + QStringLiteral("偏移 %1 处元素的属性越界").arg(at));
            const std::optional<QString> name = pool.at(nameIndex);
            if (!name)
                return refuse(error, prefix + QStringLiteral("元素名的字符串序号 %1 越界").arg(nameIndex));
            if (path.size() >= kMaxManifestDepth)
                return refuse(error, prefix + QStringLiteral("元素嵌套超过 %1 层").arg(kMaxManifestDepth));
            if (path.isEmpty()) {
                if (sawRoot)
                    return refuse(error, prefix + QStringLiteral("有多个根元素"));
                if (*name != QLatin1String("manifest"))
                    return refuse(error, prefix + QStringLiteral("根元素是 <%1>，不是 <manifest>").arg(name->left(64)));
                sawRoot = true;
            }
            path << *name;
            // Only <manifest> and its direct children carry what is read here.
            if (path.size() > 2)
                break;
            for (std::uint16_t i = 0; i < attributeCount; ++i) {
                ByteCursor attribute(data, attributesBegin + qint64(i) * attributeSize, attributesBegin + qint64(i + 1) * attributeSize);
                std::uint32_t attrNs = 0, attrName = 0, rawValue = 0, valueData = 0;
                std::uint16_t valueSize = 0;
                std::uint8_t reserved = 0, dataType = 0;
                attribute.u32(attrNs);
                attribute.u32(attrName);
                attribute.u32(rawValue);
                attribute.u16(valueSize);
                attribute.u8(reserved);
                attribute.u8(dataType);
                attribute.u32(valueData);
                const quint32 resourceId = attrName < quint32(resourceIds.size()) ? resourceIds.at(attrName) : 0;
                const ManifestAttribute which = identify(*name, string(attrNs), string(attrName), resourceId);
                if (which == ManifestAttribute::other)
                    continue;
                AttributeValue value;
                switch (dataType) {
                case kTypeString: {
                    const std::uint32_t index = rawValue != kNoIndex ? rawValue : valueData;
                    const std::optional<QString> text = pool.at(index);
                    if (!text)
                        return refuse(error, prefix + QStringLiteral("属性值的字符串序号 %1 越界").arg(index));
                    value.kind = AttributeValue::Kind::text;
                    value.text = *text;
                    break;
                }
                case kTypeIntDec:
                case kTypeIntHex:
                    value.kind = AttributeValue::Kind::integer;
                    value.number = std::int32_t(valueData);
                    break;
                case kTypeIntBoolean:
                    value.kind = AttributeValue::Kind::boolean;
                    value.flag = valueData != 0;
                    break;
                case kTypeReference:
                    value.kind = AttributeValue::Kind::reference;
                    value.referenceId = valueData;
                    break;
                default:
                    // Other kinds (float, dimension ...) are no values of these attributes; the
                    // raw text, where there is one, is what the source said.
                    if (rawValue != kNoIndex) {
                        if (const std::optional<QString> text = pool.at(rawValue)) {
                            value.kind = AttributeValue::Kind::text;
                            value.text = *text;
                        }
                    }
                    break;
                }
                apply(manifest, which, value);
            }
            break;
        }
        case kResXmlEndElementType:
            if (path.isEmpty())
                return refuse(error, prefix + QStringLiteral("偏移 %1 处有多余的结束元素").arg(at));
            path.removeLast();
            break;
        default:
            // Namespaces, text: nothing read here. Unknown chunks are skipped as Android does.
            break;
        }
        at = chunkEnd;
    }
    if (!sawRoot)
        return refuse(error, prefix + QStringLiteral("没有 <manifest> 元素"));
    return manifest;
}

// ---- protocol-buffer XML (aapt2's Resources.proto: XmlNode, XmlElement, XmlAttribute, Item)

namespace {

class ProtoReader {
public:
    ProtoReader(const QByteArray& data, qint64 begin, qint64 end) : m_data(&data), m_pos(begin), m_end(end) {}

    bool atEnd() const { return m_pos >= m_end; }

    struct Field {
        quint32 number = 0;
        int wireType = 0;
        quint64 varint = 0;
        qint64 begin = 0;  // length-delimited: the payload
        qint64 end = 0;
    };

    // The next field; false with `error` set when it is malformed.
    bool next(Field& field, QString& error)
    {
        quint64 key = 0;
        if (!varint(key)) {
            error = QStringLiteral("字段标识不完整");
            return false;
        }
        field.number = quint32(key >> 3);
        field.wireType = int(key & 7);
        if (field.number == 0 || (key >> 3) > 0x1fffffff) {
            error = QStringLiteral("字段编号无效");
            return false;
        }
        switch (field.wireType) {
        case 0:
            if (!varint(field.varint)) {
                error = QStringLiteral("整数字段不完整");
                return false;
            }
            return true;
        case 1:
        case 5: {
            const qint64 width = field.wireType == 1 ? 8 : 4;
            if (m_end - m_pos < width) {
                error = QStringLiteral("定长字段不完整");
                return false;
            }
            m_pos += width;
            return true;
        }
        case 2: {
            quint64 length = 0;
            if (!varint(length) || length > quint64(m_end - m_pos)) {
                error = QStringLiteral("长度字段越界");
                return false;
            }
            field.begin = m_pos;
            field.end = m_pos + qint64(length);
            m_pos = field.end;
            return true;
        }
        default:
            error = QStringLiteral("不支持的字段类型 %1").arg(field.wireType);
            return false;
        }
    }

private:
    bool varint(quint64& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_end)
                return false;
            const std::uint8_t byte = std::uint8_t(m_data->at(m_pos++));
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;  // more than ten bytes
    }

    const QByteArray* m_data;
    qint64 m_pos;
    qint64 m_end;
};

struct ProtoContext {
    explicit ProtoContext(const QByteArray& bytes) : data(bytes) {}
    const QByteArray& data;
    int nodes = 0;
    QString error;

    QString text(const ProtoReader::Field& field) const { return QString::fromUtf8(data.mid(field.begin, field.end - field.begin)); }
    bool count()
    {
        if (++nodes > kMaxManifestNodes) {
            error = QStringLiteral("字段超过 %1 个").arg(kMaxManifestNodes);
            return false;
        }
        return true;
    }
};

// Primitive { int32 int_decimal_value = 6; uint32 int_hexadecimal_value = 7; bool boolean_value = 8; ... }
bool readPrimitive(ProtoContext& context, qint64 begin, qint64 end, AttributeValue& value)
{
    ProtoReader reader(context.data, begin, end);
    ProtoReader::Field field;
    while (!reader.atEnd()) {
        if (!reader.next(field, context.error) || !context.count())
            return false;
        if (field.wireType != 0)
            continue;
        if (field.number == 6 || field.number == 7) {
            value.kind = AttributeValue::Kind::integer;
            value.number = std::int32_t(std::uint32_t(field.varint));
        } else if (field.number == 8) {
            value.kind = AttributeValue::Kind::boolean;
            value.flag = field.varint != 0;
        }
    }
    return true;
}

// Item { Reference ref = 1; ...; Primitive prim = 7; }, Reference { Type type = 1; uint32 id = 2; ... }
bool readCompiledItem(ProtoContext& context, qint64 begin, qint64 end, AttributeValue& value)
{
    ProtoReader reader(context.data, begin, end);
    ProtoReader::Field field;
    while (!reader.atEnd()) {
        if (!reader.next(field, context.error) || !context.count())
            return false;
        if (field.wireType != 2)
            continue;
        if (field.number == 7) {
            if (!readPrimitive(context, field.begin, field.end, value))
                return false;
        } else if (field.number == 1) {
            value.kind = AttributeValue::Kind::reference;
            ProtoReader reference(context.data, field.begin, field.end);
            ProtoReader::Field inner;
            while (!reference.atEnd()) {
                if (!reference.next(inner, context.error) || !context.count())
                    return false;
                if (inner.number == 2 && inner.wireType == 0)
                    value.referenceId = quint32(inner.varint);
            }
        }
    }
    return true;
}

// XmlAttribute { string namespace_uri = 1; string name = 2; string value = 3; uint32 resource_id = 5; Item compiled_item = 6; }
bool readAttribute(ProtoContext& context, const QString& element, qint64 begin, qint64 end, PackageManifest& manifest)
{
    ProtoReader reader(context.data, begin, end);
    ProtoReader::Field field;
    QString ns, name, text;
    quint32 resourceId = 0;
    AttributeValue compiled;
    bool hasText = false;
    while (!reader.atEnd()) {
        if (!reader.next(field, context.error) || !context.count())
            return false;
        if (field.number == 1 && field.wireType == 2)
            ns = context.text(field);
        else if (field.number == 2 && field.wireType == 2)
            name = context.text(field);
        else if (field.number == 3 && field.wireType == 2) {
            text = context.text(field);
            hasText = true;
        } else if (field.number == 5 && field.wireType == 0)
            resourceId = quint32(field.varint);
        else if (field.number == 6 && field.wireType == 2) {
            if (!readCompiledItem(context, field.begin, field.end, compiled))
                return false;
        }
    }
    const ManifestAttribute which = identify(element, ns, name, resourceId);
    // aapt2 keeps the source text beside the compiled value; a manifest converted from binary XML
    // has only the compiled one.
    AttributeValue value = compiled;
    if (compiled.kind != AttributeValue::Kind::reference && hasText && !text.isEmpty()) {
        value.kind = AttributeValue::Kind::text;
        value.text = text;
    }
    apply(manifest, which, value);
    return true;
}

// XmlElement { namespace_declaration = 1; string namespace_uri = 2; string name = 3; XmlAttribute attribute = 4; XmlNode child = 5; }
// Reads the element's name and, at the levels that matter, its attributes and its children's.
bool readElement(ProtoContext& context, qint64 begin, qint64 end, int level, PackageManifest& manifest, QString* nameOut)
{
    // The name may come after the attributes: find it first.
    ProtoReader scan(context.data, begin, end);
    ProtoReader::Field field;
    QString name;
    QList<std::pair<qint64, qint64>> attributes, children;
    while (!scan.atEnd()) {
        if (!scan.next(field, context.error) || !context.count())
            return false;
        if (field.wireType != 2)
            continue;
        if (field.number == 3)
            name = context.text(field);
        else if (field.number == 4)
            attributes.append({field.begin, field.end});
        else if (field.number == 5)
            children.append({field.begin, field.end});
    }
    if (nameOut)
        *nameOut = name;
    if (level == 0 && name != QLatin1String("manifest")) {
        context.error = QStringLiteral("根元素是 <%1>，不是 <manifest>").arg(name.left(64));
        return false;
    }
    for (const auto& [attributeBegin, attributeEnd] : attributes)
        if (!readAttribute(context, name, attributeBegin, attributeEnd, manifest))
            return false;
    if (level > 0)
        return true;
    // XmlNode { XmlElement element = 1; string text = 2; SourcePosition source = 3; }
    for (const auto& [childBegin, childEnd] : children) {
        ProtoReader node(context.data, childBegin, childEnd);
        while (!node.atEnd()) {
            if (!node.next(field, context.error) || !context.count())
                return false;
            if (field.number == 1 && field.wireType == 2 && !readElement(context, field.begin, field.end, level + 1, manifest, nullptr))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<PackageManifest> readProtoManifest(const QByteArray& data, QString* error)
{
    const QString prefix = QStringLiteral("AAB 的 AndroidManifest.xml（protobuf）无法读取：");
    if (data.size() > kMaxPackageManifestSize)
        return refuse(error, prefix + QStringLiteral("%1 字节，超过上限 %2 字节").arg(data.size()).arg(kMaxPackageManifestSize));
    ProtoContext context(data);
    ProtoReader root(data, 0, data.size());
    ProtoReader::Field field;
    PackageManifest manifest;
    bool sawElement = false;
    while (!root.atEnd()) {
        if (!root.next(field, context.error) || !context.count())
            return refuse(error, prefix + context.error);
        if (field.number != 1 || field.wireType != 2)
            continue;
        if (sawElement)
            return refuse(error, prefix + QStringLiteral("有多个根元素"));
        sawElement = true;
        if (!readElement(context, field.begin, field.end, 0, manifest, nullptr))
            return refuse(error, prefix + context.error);
    }
    if (!sawElement)
        return refuse(error, prefix + QStringLiteral("没有 <manifest> 元素"));
    return manifest;
}

} // namespace corvane
