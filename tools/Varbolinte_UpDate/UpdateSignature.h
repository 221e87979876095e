#pragma once
// Only a package that the publisher signed for this step is installed. Each package has a signed manifest at its
// address + ".sig" (scripts/sign-update writes it): text lines naming the version, the edition and the kind of
// the package and its SHA-256 digest, then a line with the Ed25519 signature over those lines, made with the
// publisher's private key. The updater holds the public key, built in; it installs a package only when the
// manifest is the publisher's, names a version newer than the updater's own, the edition and the step it runs,
// and the digest of the very bytes it unpacks.
//
//   Varbolinte update manifest 1
//   version 3.3.8.2
//   edition v
//   kind incremental            ("full" for the full installer)
//   sha256 <64 hexadecimal digits>
//   signature <128 hexadecimal digits>

#include <QByteArray>
#include <QIODevice>
#include <QString>

struct UpdateManifest {
    QString version;
    QString edition;
    QString kind;
    QByteArray sha256; // 32 raw bytes
};

// What the step expects of its package.
struct UpdateExpectation {
    QString own_version; // the updater's: the package's must be newer
    QString edition;
    QString kind;
};

namespace update_kind {
constexpr const char* kIncremental = "incremental";
constexpr const char* kFull = "full";
} // namespace update_kind

enum class SignatureCheck {
    Good,
    NoKey,        // the build holds no key it may trust
    Unreadable,   // the package cannot be read
    BadForm,      // no manifest of the right form (also none at all)
    Refused,      // not signed by the key's owner
    NotNewer,     // the manifest's version is not newer than the updater's
    OtherEdition, // signed for another edition
    OtherKind,    // an incremental package where the full installer is due, or the other way
    OtherBytes,   // the package's bytes are not the ones the manifest names
};

// The publisher's key this build was made with (32 raw bytes); empty when it names none.
QByteArray built_in_update_key();
// The key this run trusts: the publisher's; in a build without one, the test key of the tree, but only in a run
// with VARBOLINTE_TEST_HOOKS=1 and never in a build for distribution; else empty (every package is refused).
QByteArray trusted_update_key();

// The manifest's lines that the signature covers.
QByteArray manifest_text(const UpdateManifest& manifest);
// The manifest of a signature file, when its form is right and the key signed it.
SignatureCheck read_signed_manifest(const QByteArray& signature_file, const QByteArray& public_key,
                                    UpdateManifest& manifest);
// Whether the dotted version a is newer than b; false when either is not one (one to six numbers).
bool version_newer(const QString& a, const QString& b);

// The whole check of a package, read from the device the step goes on to unpack.
SignatureCheck check_package(QIODevice& package, const QByteArray& signature_file, const QByteArray& public_key,
                             const UpdateExpectation& expected);

QString signature_check_text(SignatureCheck check);
