#pragma once

// Reads the code signature of a Mach-O executable (thin, or fat with one slice per architecture)
// as the app's binary carries it: the signing identifier and team of the code directory and the
// signed entitlements. Nothing is verified cryptographically; the point is to see what the app
// was signed *with*, and compare that with its provisioning profile.
//
// The executable is outside input: every count, offset and length is checked against the slice
// it lies in, and the numbers of slices, load commands and blobs are capped.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <optional>

namespace corvane {

struct MachOSlice {
    QString architecture;            // "arm64", "arm64e", "x86_64", "armv7", … or "cpu <n>"
    bool hasSignature = false;       // LC_CODE_SIGNATURE present
    QString identifier;              // the code directory's identifier (usually the bundle id)
    QString teamID;                  // the code directory's team, when its version carries one
    std::optional<QByteArray> entitlements;      // the XML entitlements blob's property list
    bool hasDerEntitlements = false;             // a DER entitlements blob is present too
};

struct MachOFile {
    bool fat = false;
    QList<MachOSlice> slices;
};

namespace macho {

// Caps on what one file may declare.
inline constexpr int kMaxSlices = 32;
inline constexpr quint32 kMaxLoadCommands = 4096;
inline constexpr quint32 kMaxLoadCommandBytes = 16 * 1024 * 1024;
inline constexpr quint32 kMaxBlobs = 256;
inline constexpr quint32 kMaxSignatureBytes = 64 * 1024 * 1024;
inline constexpr quint32 kMaxEntitlementsBytes = 1024 * 1024;

// Whether the first bytes are a Mach-O or fat header's magic number.
bool looksLikeMachO(const QByteArray& head);

// Reads the signature of every slice of the Mach-O file in `device` (random access). Nothing,
// with `error` set, when the file is no Mach-O or its headers, load commands or signature are
// malformed.
std::optional<MachOFile> read(QIODevice& device, QString* error);
std::optional<MachOFile> read(const QByteArray& bytes, QString* error);

} // namespace macho

} // namespace corvane
