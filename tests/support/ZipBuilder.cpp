/*
 * Produces zip archives for tests by passing the entry list to a Python child process that writes
 * them with the zipfile module. Each entry travels as one JSON object on the child's stdin, with
 * its bytes in base64 so binary content and link targets survive the text channel, and the
 * finished archive comes back on stdout.
 */
#include "ZipBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

namespace corvane::test {

QByteArray makeZip(const QList<ZipEntry>& entries)
{
    QJsonArray list;
    for (const ZipEntry& e : entries)
        list.append(QJsonObject{{QStringLiteral("name"), e.name},
                                {QStringLiteral("content"), QString::fromLatin1(e.content.toBase64())},
                                {QStringLiteral("link"), e.isSymlink}});
    // Link entries keep their target as the entry data and carry the link type in the upper 16
    // bits of external_attr, which zip readers take as Unix mode bits.
    static const char* script = R"PY(
import base64, io, json, sys, zipfile
entries = json.load(sys.stdin)
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for e in entries:
        info = zipfile.ZipInfo(e["name"])
        data = base64.b64decode(e["content"])
        if e["link"]:
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
        elif e["name"].endswith("/"):
            info.external_attr = (0o40755 << 16) | 0x10
        else:
            info.external_attr = (0o100644 << 16)
            # A ZipInfo carries its own method (stored unless told).
            info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
sys.stdout.buffer.write(out.getvalue())
)PY";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    if (!python.waitForStarted())
        throw std::runtime_error("python3 is needed to build test archives");
    python.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    // Ending stdin lets json.load in the child return; without it the child and this wait would
    // block each other.
    python.closeWriteChannel();
    python.waitForFinished(-1);
    // A non-zero exit throws with the child's stderr, typically the Python traceback, so a failing
    // test shows why the archive could not be built.
    if (python.exitCode() != 0)
        throw std::runtime_error(python.readAllStandardError().toStdString());
    return python.readAllStandardOutput();
}

} // namespace corvane::test
