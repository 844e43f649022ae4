/*
 * Builds Android packages for tests. ManifestFields is turned into one manifest tree, which is
 * written either as Android binary XML or as an aapt2 XmlNode protocol buffer. The result is
 * zipped with a dex and a resource, then passed to zipalign, apksigner, jarsigner or keytool
 * through run, which throws with the tool's output when a tool fails. The binary encoder shares
 * one StringPoolBuilder across the resource map, the namespace chunks and the element chunks, so
 * names with resource ids must be interned before anything else. The pool chunk is serialised only
 * after every element has added its strings.
 */
#include "support/AndroidPackages.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <stdexcept>

namespace corvane::test {

namespace {

// The binary encoder interns this URI in the pool and uses its index as each android attribute's
// namespace; the protobuf encoder writes the text itself.
const QString kAndroidNs = QStringLiteral("http://schemas.android.com/apk/res/android");

// android.R.attr ids of the attributes written here.
constexpr quint32 kDebuggable = 0x0101000f;
constexpr quint32 kMinSdkVersion = 0x0101020c;
constexpr quint32 kVersionCode = 0x0101021b;
constexpr quint32 kVersionName = 0x0101021c;
constexpr quint32 kLabel = 0x01010001;

// A manifest as a small tree both encoders write.
struct Attribute {
    QString name;
    // When true, the attribute is in the android namespace; package is the one attribute built
    // with false.
    bool android = true;
    // The android.R.attr id; zero keeps the name out of the resource map and out of protobuf field
    // 5.
    quint32 resourceId = 0;
    // Picks the binary value type and the protobuf compiled item; string gets no compiled item in
    // the protobuf form.
    enum Kind { string, integer, boolean, reference } kind = string;
    // Source text of the value: the protobuf form writes it for every kind, while the binary form
    // puts it in the pool only for strings.
    QString text;
    // The integer value, 0 or 1 for booleans, or the referenced resource id.
    qint64 number = 0;
};
// Children are held by value and written depth-first by both encoders.
struct Element {
    QString name;
    QList<Attribute> attributes;
    QList<Element> children;
};

// Unset optionals are skipped, so a default ManifestFields gives versionCode 45 and versionName
// 1.2.3 but no debuggable attribute; versionNameAsReference wins over versionName.
Element manifestTree(const ManifestFields& wanted)
{
    Element manifest{QStringLiteral("manifest"), {}, {}};
    if (wanted.versionCode)
        manifest.attributes << Attribute{QStringLiteral("versionCode"), true, kVersionCode, Attribute::integer,
                                         QString::number(*wanted.versionCode), *wanted.versionCode};
    if (wanted.versionNameAsReference)
        manifest.attributes << Attribute{QStringLiteral("versionName"), true, kVersionName, Attribute::reference,
                                         QStringLiteral("@string/version_name"), 0x7f0e001a};
    else if (wanted.versionName)
        manifest.attributes << Attribute{QStringLiteral("versionName"), true, kVersionName, Attribute::string, *wanted.versionName, 0};
    // Written with no namespace and no resource id, so a reader can match it only by name.
    manifest.attributes << Attribute{QStringLiteral("package"), false, 0, Attribute::string, wanted.packageName, 0};

    Element usesSdk{QStringLiteral("uses-sdk"), {}, {}};
    // Keeps both the text and its number; text that is not a number gives 0 from toLongLong.
    usesSdk.attributes << Attribute{QStringLiteral("minSdkVersion"), true, kMinSdkVersion, Attribute::integer, wanted.minSdkVersion,
                                    wanted.minSdkVersion.toLongLong()};
    Element application{QStringLiteral("application"), {}, {}};
    // A non-ASCII label puts a multi-byte string in the pool, where its UTF-8 byte count differs
    // from its character count.
    application.attributes << Attribute{QStringLiteral("label"), true, kLabel, Attribute::string, QStringLiteral("消消乐"), 0};
    if (wanted.debuggable)
        application.attributes << Attribute{QStringLiteral("debuggable"), true, kDebuggable, Attribute::boolean,
                                            QString::fromLatin1(*wanted.debuggable ? "true" : "false"), *wanted.debuggable ? 1 : 0};
    // Deeper elements carry attributes of the same names: only <manifest>'s children count.
    Element activity{QStringLiteral("activity"), {}, {}};
    activity.attributes << Attribute{QStringLiteral("debuggable"), true, kDebuggable, Attribute::boolean, QStringLiteral("true"), 1};
    // Element copies its children, so the activity must be appended before application is itself
    // copied into manifest on the next line.
    application.children << activity;
    manifest.children << usesSdk << application;
    return manifest;
}

// ---- binary XML

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    // Little-endian, as every chunk header and pool entry in binary XML is.
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}
void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Interns strings in first-seen order, so an index already handed out never changes; chunk
// snapshots the list and must run after every index call whose result is written.
class StringPoolBuilder {
public:
    quint32 index(const QString& text)
    {
        // Linear search; a duplicate gets the first index, so debuggable on application and on
        // activity shares one entry.
        const qsizetype at = m_strings.indexOf(text);
        if (at >= 0)
            return quint32(at);
        m_strings << text;
        return quint32(m_strings.size() - 1);
    }
    // Lays out a 28-byte header, one 32-bit offset per string relative to the start of the string
    // data, then the data padded to 4 bytes.
    QByteArray chunk(bool utf8) const
    {
        QByteArray data;
        QList<quint32> offsets;
        for (const QString& text : m_strings) {
            offsets << quint32(data.size());
            if (utf8) {
                const QByteArray bytes = text.toUtf8();
                // UTF-8 entries carry two lengths, the UTF-16 unit count that QString::size gives
                // and then the byte count, followed by the bytes and a NUL.
                appendLength8(data, text.size());
                appendLength8(data, bytes.size());
                data += bytes;
                data += '\0';
            } else {
                // Lengths above 0x7fff take two units with the top bit set on the first; 40000
                // gives 0x8000 then 0x9c40.
                if (text.size() > 0x7fff) {
                    put16(data, quint16(0x8000 | (text.size() >> 16)));
                    put16(data, quint16(text.size() & 0xffff));
                } else {
                    put16(data, quint16(text.size()));
                }
                for (QChar c : text)
                    put16(data, c.unicode());
                put16(data, 0);
            }
        }
        while (data.size() % 4)
            data += '\0';
        const quint32 headerSize = 28;
        // With 10 strings the data starts at 28 + 40 = 68 bytes.
        const quint32 stringsStart = headerSize + 4 * quint32(m_strings.size());
        QByteArray out;
        put16(out, 0x0001);
        put16(out, quint16(headerSize));
        put32(out, stringsStart + quint32(data.size()));
        put32(out, quint32(m_strings.size()));
        put32(out, 0);                       // styles
        put32(out, utf8 ? (1u << 8) : 0u);   // flags
        put32(out, stringsStart);
        // Styles start: zero, since no styles are written.
        put32(out, 0);
        for (quint32 offset : offsets)
            put32(out, offset);
        return out + data;
    }

private:
    // Lengths up to 0x7f take one byte, longer ones two with the high bit set: 200 gives 0x80
    // 0xc8.
    static void appendLength8(QByteArray& out, qsizetype length)
    {
        if (length > 0x7f) {
            out += char(0x80 | ((length >> 8) & 0x7f));
            out += char(length & 0xff);
        } else {
            out += char(length);
        }
    }
    QStringList m_strings;
};

// Walks the tree in the same depth-first order as writeElement and keeps each (name, id) pair
// once; attributes without an id are left out, so package never enters the resource map.
void collectAttributeNames(const Element& element, QList<std::pair<QString, quint32>>& names)
{
    for (const Attribute& attribute : element.attributes)
        if (attribute.resourceId && !names.contains(std::pair{attribute.name, attribute.resourceId}))
            names.append({attribute.name, attribute.resourceId});
    for (const Element& child : element.children)
        collectAttributeNames(child, names);
}

// Emits the start chunk with its attributes, then the children recursively, then the end chunk;
// strings are interned as met, after the mapped names and the namespace strings.
void writeElement(const Element& element, StringPoolBuilder& pool, QByteArray& out, quint32 nsIndex)
{
    constexpr quint32 none = 0xffffffffu;
    const quint32 nameIndex = pool.index(element.name);
    QByteArray start;
    put16(start, 0x0102);
    put16(start, 16);
    // Chunk size is a 16-byte header plus 20 fixed bytes plus 20 per attribute; two attributes
    // give 76.
    put32(start, quint32(36 + 20 * element.attributes.size()));
    put32(start, 1);     // line
    put32(start, none);  // comment
    put32(start, none);  // namespace of the element
    put32(start, nameIndex);
    put16(start, 20);    // attributeStart
    put16(start, 20);    // attributeSize
    put16(start, quint16(element.attributes.size()));
    // Id, class and style attribute indexes, all zero.
    put16(start, 0);
    put16(start, 0);
    put16(start, 0);
    for (const Attribute& attribute : element.attributes) {
        // Only android attributes reference the namespace, by the URI's pool index; package gets
        // 0xffffffff.
        put32(start, attribute.android ? nsIndex : none);
        put32(start, pool.index(attribute.name));
        quint8 type = 0x03;
        quint32 data = 0;
        // The raw value stays 0xffffffff except for strings, where raw and data both hold the pool
        // index of the text.
        quint32 raw = none;
        switch (attribute.kind) {
        case Attribute::string:
            raw = pool.index(attribute.text);
            data = raw;
            break;
        case Attribute::integer:
            type = 0x10;
            data = quint32(attribute.number);
            break;
        case Attribute::boolean:
            type = 0x12;
            // True is all ones, false is zero.
            data = attribute.number ? 0xffffffffu : 0u;
            break;
        case Attribute::reference:
            type = 0x01;
            data = quint32(attribute.number);
            break;
        }
        // Typed value: size 8, a zero byte, the type byte, then 4 data bytes.
        put32(start, raw);
        put16(start, 8);
        start += '\0';
        start += char(type);
        put32(start, data);
    }
    out += start;
    for (const Element& child : element.children)
        writeElement(child, pool, out, nsIndex);
    // The end chunk is a fixed 24 bytes and repeats the start chunk's name index.
    put16(out, 0x0103);
    put16(out, 16);
    put32(out, 24);
    put32(out, 1);
    put32(out, none);
    put32(out, none);
    put32(out, nameIndex);
}

// ---- protocol buffers

void varint(QByteArray& out, quint64 value)
{
    // Seven bits per byte, low bits first, with the high bit on every byte but the last; 300 gives
    // 0xac 0x02, and the do-while makes 0 one 0x00 byte.
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out += char(byte);
    } while (value);
}
void key(QByteArray& out, quint32 field, int wireType)
{
    // Field 3 with wire type 2 gives (3 << 3) | 2 = 26.
    varint(out, (quint64(field) << 3) | quint64(wireType));
}
void bytesField(QByteArray& out, quint32 field, const QByteArray& value)
{
    key(out, field, 2);
    // The size comes before the bytes, so nested messages are built whole before being wrapped.
    varint(out, quint64(value.size()));
    out += value;
}
void varintField(QByteArray& out, quint32 field, quint64 value)
{
    key(out, field, 0);
    varint(out, value);
}

// Only the root declares the android namespace (field 1, holding prefix and URI). Each element
// writes its name as field 3, each attribute as a field-4 message and each child, wrapped in a
// node message, as field 5.
QByteArray protoElement(const Element& element, bool root)
{
    QByteArray out;
    if (root) {
        QByteArray ns;
        bytesField(ns, 1, "android");
        bytesField(ns, 2, kAndroidNs.toUtf8());
        bytesField(out, 1, ns);
    }
    bytesField(out, 3, element.name.toUtf8());
    for (const Attribute& attribute : element.attributes) {
        QByteArray a;
        if (attribute.android)
            bytesField(a, 1, kAndroidNs.toUtf8());
        bytesField(a, 2, attribute.name.toUtf8());
        bytesField(a, 3, attribute.text.toUtf8());
        if (attribute.resourceId)
            varintField(a, 5, attribute.resourceId);
        QByteArray item;
        if (attribute.kind == Attribute::integer || attribute.kind == Attribute::boolean) {
            QByteArray primitive;
            // Integers go in primitive field 6 and booleans in field 8, both inside item field 7.
            varintField(primitive, attribute.kind == Attribute::integer ? 6 : 8, quint64(attribute.number));
            bytesField(item, 7, primitive);
        } else if (attribute.kind == Attribute::reference) {
            QByteArray reference;
            // A reference carries only its id, in field 2 of item field 1.
            varintField(reference, 2, quint64(attribute.number));
            bytesField(item, 1, reference);
        }
        if (!item.isEmpty())
            bytesField(a, 6, item);
        bytesField(out, 4, a);
    }
    for (const Element& child : element.children) {
        QByteArray node;
        bytesField(node, 1, protoElement(child, false));
        bytesField(out, 5, node);
    }
    return out;
}

// ---- tools

QString run(const QStringList& command, const QString& workingDir = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    // The first entry is the program and the rest are its arguments, so command must not be empty.
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(30000))
        throw std::runtime_error("cannot start " + command.first().toStdString());
    // Closes stdin so a tool that prompts reads end of input rather than waiting.
    process.closeWriteChannel();
    // Waits up to three minutes; success is decided only by the exit status and code below.
    process.waitForFinished(180000);
    const QString output = QString::fromUtf8(process.readAll());
    // Standard output and error are merged, so the exception text shows both.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((command.join(QLatin1Char(' ')) + QStringLiteral(" failed:\n") + output).toStdString());
    return output;
}

// Turns an empty path from AndroidSigningTools::find into an exception naming the tool.
QString requireTool(const QString& path, const char* name)
{
    if (path.isEmpty())
        throw std::runtime_error(std::string(name) + " is not installed");
    return path;
}

} // namespace

// The file holds the string pool, the optional resource map, then namespace start, elements and
// namespace end, all inside one outer XML chunk.
QByteArray encodeBinaryManifest(const ManifestFields& wanted)
{
    const Element root = manifestTree(wanted);
    StringPoolBuilder pool;
    // Attribute names with a resource id come first, in the order of the resource map.
    QList<std::pair<QString, quint32>> attributeNames;
    collectAttributeNames(root, attributeNames);
    QByteArray resourceMap;
    // The pool is still empty, so name i gets pool index i, matching entry i of the map.
    for (const auto& [name, id] : attributeNames) {
        pool.index(name);
        put32(resourceMap, id);
    }
    // Interned after the mapped names, so they take no index the resource map covers.
    const quint32 prefix = pool.index(QStringLiteral("android"));
    const quint32 uri = pool.index(kAndroidNs);

    QByteArray body;
    put16(body, 0x0100);  // start namespace
    put16(body, 16);
    put32(body, 24);
    put32(body, 1);
    put32(body, 0xffffffffu);
    put32(body, prefix);
    put32(body, uri);
    writeElement(root, pool, body, uri);
    put16(body, 0x0101);  // end namespace
    put16(body, 16);
    put32(body, 24);
    put32(body, 1);
    put32(body, 0xffffffffu);
    put32(body, prefix);
    put32(body, uri);

    // Serialised only now, because writeElement added element names and string values to the pool.
    QByteArray chunks = pool.chunk(wanted.utf8);
    // Turning this off drops only the chunk; pool order is unchanged.
    if (wanted.resourceMap) {
        QByteArray map;
        put16(map, 0x0180);
        put16(map, 8);
        put32(map, quint32(8 + resourceMap.size()));
        chunks += map + resourceMap;
    }
    chunks += body;
    QByteArray file;
    put16(file, 0x0003);
    put16(file, 8);
    // The outer size covers its own 8-byte header and every chunk after it.
    put32(file, quint32(8 + chunks.size()));
    return file + chunks;
}

QByteArray encodeProtoManifest(const ManifestFields& wanted)
{
    QByteArray node;
    // The root element is wrapped in field 1 of a node message.
    bytesField(node, 1, protoElement(manifestTree(wanted), true));
    return node;
}

AndroidSigningTools AndroidSigningTools::find()
{
    AndroidSigningTools tools;
    // Searches PATH; a tool that is not found stays an empty string.
    tools.apksigner = QStandardPaths::findExecutable(QStringLiteral("apksigner"));
    tools.zipalign = QStandardPaths::findExecutable(QStringLiteral("zipalign"));
    tools.keytool = QStandardPaths::findExecutable(QStringLiteral("keytool"));
    tools.jarsigner = QStandardPaths::findExecutable(QStringLiteral("jarsigner"));
    return tools;
}

QString AndroidSigningTools::missing() const
{
    QStringList names;
    if (apksigner.isEmpty())
        names << QStringLiteral("apksigner");
    if (zipalign.isEmpty())
        names << QStringLiteral("zipalign");
    if (keytool.isEmpty())
        names << QStringLiteral("keytool");
    if (jarsigner.isEmpty())
        names << QStringLiteral("jarsigner");
    return names.join(QStringLiteral(", "));
}

QString releaseKeystore(const QString& dname)
{
    // keytool spends about two seconds of CPU on each RSA key, and most Android tests sign: every
    // test process of a build tree shares one keystore per subject instead of making its own.
    // Tests only read it; the first process that needs it makes it under a lock, aside, then moves
    // it into place whole.
    static QMutex mutex;
    static QMap<QString, QString> known;
    QMutexLocker lock(&mutex);
    // The in-process map skips the lock once a subject is known.
    if (known.contains(dname))
        return known.value(dname);
    const QString folder = QDir::cleanPath(binaryDir() + QStringLiteral("/../test-keystores"));
    makeDir(folder);
    // Names the file after the first 16 hex digits of the subject's SHA-256, so each subject gets
    // its own file.
    const QString path = folder + QStringLiteral("/release-")
        + QString::fromLatin1(QCryptographicHash::hash(dname.toUtf8(), QCryptographicHash::Sha256).toHex().left(16))
        + QStringLiteral(".p12");
    // Serialises processes; the lock is released when making leaves scope, on return or on throw.
    QLockFile making(path + QStringLiteral(".lock"));
    if (!making.lock())
        throw std::runtime_error("cannot lock the shared test keystore");
    if (!QFileInfo::exists(path)) {
        const QString aside = path + QStringLiteral(".making");
        // Removes a partial file that a process killed mid-way could leave behind.
        QFile::remove(aside);
        makeKeystore(aside, dname);
        // QFile::rename does not overwrite an existing file; the lock keeps other processes from
        // creating the target in the meantime.
        if (!QFile::rename(aside, path))
            throw std::runtime_error("cannot move the shared test keystore into place");
    }
    known.insert(dname, path);
    return path;
}

// Creates the parent folder, then runs keytool without prompts; a keytool failure throws from run
// with its output.
QString makeKeystore(const QString& path, const QString& dname)
{
    makeDir(QFileInfo(path).absolutePath());
    run({requireTool(AndroidSigningTools::find().keytool, "keytool"), QStringLiteral("-genkeypair"), QStringLiteral("-keystore"), path,
         QStringLiteral("-storetype"), QStringLiteral("PKCS12"), QStringLiteral("-storepass"), QStringLiteral("android"),
         QStringLiteral("-keypass"), QStringLiteral("android"), QStringLiteral("-alias"), QStringLiteral("release"),
         QStringLiteral("-keyalg"), QStringLiteral("RSA"), QStringLiteral("-keysize"), QStringLiteral("2048"),
         QStringLiteral("-validity"), QStringLiteral("10000"), QStringLiteral("-dname"), dname, QStringLiteral("-noprompt")});
    return path;
}

// Reads the DER certificate that keytool writes to standard output and returns the 32 raw bytes of
// its SHA-256; stderr is not merged, so it stays out of the DER.
QByteArray keystoreCertificateSha256(const QString& keystore)
{
    QProcess process;
    process.start(requireTool(AndroidSigningTools::find().keytool, "keytool"),
                  {QStringLiteral("-exportcert"), QStringLiteral("-keystore"), keystore, QStringLiteral("-storepass"),
                   QStringLiteral("android"), QStringLiteral("-alias"), QStringLiteral("release")});
    process.waitForFinished(60000);
    const QByteArray der = process.readAllStandardOutput();
    // A process that never started also ends here, because its output is empty.
    if (process.exitCode() != 0 || der.isEmpty())
        throw std::runtime_error("keytool -exportcert failed");
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

// The signing tools run for a fraction of a second on a few kilobytes: the JVM's optimising
// compiler and parallel collector only cost CPU there (about 40 % of each run). apksigner's script
// passes "-J<option>" on as "-<option>"; jarsigner takes "-J-<option>".
const QString kQuickJvm[] = {QStringLiteral("-JXX:TieredStopAtLevel=1"), QStringLiteral("-JXX:+UseSerialGC")};

// Builds an unaligned zip in a temporary directory, aligns it, then has apksigner write the signed
// APK to path; with ApkSigning::none the alignment writes straight to path.
QString writeApk(const QString& path, const ManifestFields& wanted, ApkSigning signing, const QString& keystore)
{
    const AndroidSigningTools tools = AndroidSigningTools::find();
    TempDir work;
    const QString unaligned = work.write(QStringLiteral("unaligned.apk"),
                                         makeZip({{QStringLiteral("AndroidManifest.xml"), encodeBinaryManifest(wanted)},
                                                  {QStringLiteral("classes.dex"), QByteArray("dex\n035\0", 8) + randomBytes(512)},
                                                  {QStringLiteral("res/raw/config.json"), "{\"level\":1}\n"}}));
    makeDir(QFileInfo(path).absolutePath());
    // Alignment comes before signing, since the v2/v3 signatures cover the file layout that
    // zipalign changes.
    const QString aligned = signing == ApkSigning::none ? path : work.file(QStringLiteral("aligned.apk"));
    run({requireTool(tools.zipalign, "zipalign"), QStringLiteral("-f"), QStringLiteral("-p"), QStringLiteral("4"), unaligned, aligned});
    if (signing == ApkSigning::none)
        return path;
    // v1v2v3 enables both flags, v2v3 only v2 and v1 only v1; v3 always follows v2.
    const bool v1 = signing != ApkSigning::v2v3;
    const bool v2 = signing != ApkSigning::v1;
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    run({requireTool(tools.apksigner, "apksigner"), kQuickJvm[0], kQuickJvm[1], QStringLiteral("sign"), QStringLiteral("--ks"),
         keystore.isEmpty() ? releaseKeystore() : keystore, QStringLiteral("--ks-pass"), QStringLiteral("pass:android"),
         QStringLiteral("--ks-key-alias"), QStringLiteral("release"), QStringLiteral("--min-sdk-version"),
         v1 ? QStringLiteral("21") : QStringLiteral("24"), QStringLiteral("--v1-signing-enabled"), flag(v1),
         QStringLiteral("--v2-signing-enabled"), flag(v2), QStringLiteral("--v3-signing-enabled"), flag(v2),
         // apksigner 31 writes a v4 signature file beside the APK; the Android Gradle plugin does not.
         QStringLiteral("--v4-signing-enabled"), QStringLiteral("false"), QStringLiteral("--out"),
         path, aligned});
    return path;
}

// Zips the bundle directly at path; when sign is set, jarsigner signs it in place under alias
// release.
QString writeAab(const QString& path, const ManifestFields& wanted, bool sign, const QString& keystore)
{
    makeDir(QFileInfo(path).absolutePath());
    writeFile(path, makeZip({{QStringLiteral("BundleConfig.pb"), QByteArray("\x0a\x05\x0a\x03" "1.1", 7)},
                             {QStringLiteral("base/manifest/AndroidManifest.xml"), encodeProtoManifest(wanted)},
                             {QStringLiteral("base/dex/classes.dex"), QByteArray("dex\n035\0", 8) + randomBytes(512)},
                             {QStringLiteral("base/resources.pb"), randomBytes(64, 3)}}));
    if (!sign)
        return path;
    run({requireTool(AndroidSigningTools::find().jarsigner, "jarsigner"), QStringLiteral("-J-XX:TieredStopAtLevel=1"),
         QStringLiteral("-J-XX:+UseSerialGC"), QStringLiteral("-keystore"),
         keystore.isEmpty() ? releaseKeystore() : keystore, QStringLiteral("-storetype"), QStringLiteral("PKCS12"),
         QStringLiteral("-storepass"), QStringLiteral("android"), QStringLiteral("-keypass"), QStringLiteral("android"),
         QStringLiteral("-sigalg"), QStringLiteral("SHA256withRSA"), QStringLiteral("-digestalg"), QStringLiteral("SHA-256"), path,
         QStringLiteral("release")});
    return path;
}

} // namespace corvane::test
