/*
 * Decides whether a downloaded package may be installed. check_package first has
 * read_signed_manifest verify the signature over the raw manifest bytes and parse the fields only
 * after that, then compares version, edition and kind, and hashes the package last; the first
 * stage that fails gives the result. manifest_text writes the same layout that the reader takes
 * apart, so the two must change together. The functions share constants but no changing state.
 */
#include "UpdateSignature.h"

#include "UpdateKey.h"

#include <QCryptographicHash>
#include <QStringList>

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace {

// Compared as a whole line, so a manifest with another number at the end is BadForm.
const QByteArray kManifestHead = QByteArrayLiteral("Varbolinte update manifest 1");
// The trailing space belongs to the field: the hexadecimal text starts exactly this many bytes
// into the line.
const QByteArray kSignatureField = QByteArrayLiteral("signature ");

// Taking the array by reference keeps its length in the type, so sizeof gives 32 and not the size
// of a pointer. The result is a copy.
QByteArray key_bytes(const unsigned char (&key)[32])
{
    return QByteArray(reinterpret_cast<const char*>(key), sizeof key);
}

// Has to run before QByteArray::fromHex, which skips characters that are not hexadecimal instead
// of reporting them.
bool is_hex(const QByteArray& text, int length)
{
    if (text.size() != length)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The value of a line "<name> <value>"; null when the line is not that field.
QByteArray field(const QByteArray& line, const char* name)
{
    const QByteArray head = QByteArray(name) + ' ';
    return line.startsWith(head) ? line.mid(head.size()) : QByteArray();
}

// Accepts 1 to 64 bytes without spaces, control characters or DEL. The cast matters where char is
// signed: UTF-8 bytes from 0x80 up would otherwise be negative and count as control characters.
bool plain_word(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    }
    return true;
}

// The numbers of a dotted version; empty when the text is not one.
std::vector<quint32> version_parts(const QString& text)
{
    std::vector<quint32> parts;
    // Empty parts are kept by the split, so "", "3." and "3..8" each yield an empty word and are
    // refused below.
    const QStringList words = text.split(QLatin1Char('.'));
    if (words.size() > 6)
        return {};
    for (const QString& word : words) {
        // Nine digits at most keep each number within quint32 (999999999 is below 4294967295), so
        // toUInt cannot overflow.
        if (word.isEmpty() || word.size() > 9)
            return {};
        for (QChar c : word) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
        }
        parts.push_back(word.toUInt());
    }
    return parts;
}

// public_key must hold at least 32 bytes, since that many are read from it whatever its size;
// read_signed_manifest checks this first. The smart pointers free the OpenSSL objects on every
// return.
bool ed25519_verifies(const QByteArray& public_key, const QByteArray& signature, const QByteArray& message)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.constData()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context)
        return false;
    // Ed25519 is one-shot: no digest in the init, the whole message in one call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means verified. OpenSSL also reports errors with negative values, which a plain truth
    // test would take for success.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size()))
        == 1;
}

} // namespace

QByteArray built_in_update_key()
{
    return kHasUpdatePublicKey ? key_bytes(kUpdatePublicKey) : QByteArray();
}

QByteArray trusted_update_key()
{
    // The publisher's key comes first, so a build that has one never gets as far as the test key
    // or the environment.
    if (kHasUpdatePublicKey)
        return key_bytes(kUpdatePublicKey);
    if (kHasTestUpdatePublicKey && qgetenv("VARBOLINTE_TEST_HOOKS") == "1")
        return key_bytes(kTestUpdatePublicKey);
    return {};
}

QByteArray manifest_text(const UpdateManifest& manifest)
{
    // Each line ends in a newline, the last one included. The reader relies on this: its split
    // then gives five lines and one empty piece.
    return kManifestHead + "\nversion " + manifest.version.toUtf8() + "\nedition " + manifest.edition.toUtf8()
        + "\nkind " + manifest.kind.toUtf8() + "\nsha256 " + manifest.sha256.toHex() + '\n';
}

SignatureCheck read_signed_manifest(const QByteArray& signature_file, const QByteArray& public_key,
                                    UpdateManifest& manifest)
{
    // Catches the empty key of a build without one, and guards the fixed 32-byte read in
    // ed25519_verifies.
    if (public_key.size() != 32)
        return SignatureCheck::NoKey;
    // Adding 1 turns "not found" (-1) into 0 and otherwise steps past the newline to the start of
    // the signature line. With the newline at 200, at is 201 and the body is bytes 0 to 200, its
    // final newline included, as signed.
    const int at = signature_file.lastIndexOf('\n' + kSignatureField) + 1;
    if (at <= 0)
        return SignatureCheck::BadForm;
    const QByteArray body = signature_file.left(at);
    QByteArray signature_hex = signature_file.mid(at + kSignatureField.size());
    // One final newline is optional. A second one, or a carriage return, fails the length check
    // that follows.
    if (signature_hex.endsWith('\n'))
        signature_hex.chop(1);
    if (!is_hex(signature_hex, 128))
        return SignatureCheck::BadForm;
    if (!ed25519_verifies(public_key, QByteArray::fromHex(signature_hex), body))
        return SignatureCheck::Refused;

    // An additional line would make seven pieces, and a missing final newline only five; both are
    // refused.
    const QList<QByteArray> lines = body.split('\n');
    if (lines.size() != 6 || lines[0] != kManifestHead || !lines[5].isEmpty())
        return SignatureCheck::BadForm;
    const QByteArray version = field(lines[1], "version");
    const QByteArray edition = field(lines[2], "edition");
    const QByteArray kind = field(lines[3], "kind");
    const QByteArray digest = field(lines[4], "sha256");
    if (version_parts(QString::fromLatin1(version)).empty() || !plain_word(edition)
        || (kind != update_kind::kIncremental && kind != update_kind::kFull) || !is_hex(digest, 64))
        return SignatureCheck::BadForm;
    // Written only after every check has passed, so on any other result the caller's manifest is
    // unchanged.
    manifest.version = QString::fromLatin1(version);
    manifest.edition = QString::fromUtf8(edition);
    manifest.kind = QString::fromLatin1(kind);
    manifest.sha256 = QByteArray::fromHex(digest);
    return SignatureCheck::Good;
}

bool version_newer(const QString& a, const QString& b)
{
    std::vector<quint32> left = version_parts(a);
    std::vector<quint32> right = version_parts(b);
    if (left.empty() || right.empty())
        return false;
    left.resize(6, 0);
    right.resize(6, 0);
    return left > right;
}

SignatureCheck check_package(QIODevice& package, const QByteArray& signature_file, const QByteArray& public_key,
                             const UpdateExpectation& expected)
{
    UpdateManifest manifest;
    const SignatureCheck signed_manifest = read_signed_manifest(signature_file, public_key, manifest);
    if (signed_manifest != SignatureCheck::Good)
        return signed_manifest;
    // An equal version is refused too, so the same release is not installed again.
    if (!version_newer(manifest.version, expected.own_version))
        return SignatureCheck::NotNewer;
    if (manifest.edition != expected.edition)
        return SignatureCheck::OtherEdition;
    if (manifest.kind != expected.kind)
        return SignatureCheck::OtherKind;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The digest must cover the package from its first byte, hence the seek; the atEnd test turns
    // a read that stopped early into Unreadable rather than OtherBytes. The device is left at its
    // end.
    if (!package.isReadable() || !package.seek(0) || !hash.addData(&package) || !package.atEnd())
        return SignatureCheck::Unreadable;
    if (hash.result() != manifest.sha256)
        return SignatureCheck::OtherBytes;
    return SignatureCheck::Good;
}

QString signature_check_text(SignatureCheck check)
{
    // Without a default case, compiler warnings can point out a new result that has no text yet.
    switch (check) {
    case SignatureCheck::Good:
        return QStringLiteral("签名正确");
    case SignatureCheck::NoKey:
        return QStringLiteral("此版本没有内置发布者的更新公钥，拒绝安装任何更新包");
    case SignatureCheck::Unreadable:
        return QStringLiteral("更新包无法读取");
    case SignatureCheck::BadForm:
        return QStringLiteral("更新包签名缺失或格式不对");
    case SignatureCheck::Refused:
        return QStringLiteral("更新包签名不对，拒绝安装");
    case SignatureCheck::NotNewer:
        return QStringLiteral("更新包的版本不比当前版本新，拒绝安装");
    case SignatureCheck::OtherEdition:
        return QStringLiteral("更新包属于另一个版本的程序，拒绝安装");
    case SignatureCheck::OtherKind:
        return QStringLiteral("更新包的类型与这一步不符，拒绝安装");
    case SignatureCheck::OtherBytes:
        return QStringLiteral("更新包的内容与签名不符，拒绝安装");
    }
    return {};
}
