#pragma once
// Only a package that the publisher signed is installed. Each package has a detached signature at its address
// + ".sig": 64 bytes, Ed25519 over the package's SHA-256 digest, made with the publisher's private key; the
// updater holds the public key, built in.

#include <QByteArray>
#include <QString>
#include <QUrl>

enum class SignatureCheck {
    Good,
    Unreadable,   // the package cannot be read
    BadLength,    // not 64 bytes (also none at all)
    Refused,      // not made by the key's owner over this package
};

// The 32 raw bytes of the public key the updater was built with.
QByteArray built_in_update_key();

SignatureCheck verify_package_signature(const QString& package, const QByteArray& signature,
                                        const QByteArray& public_key);

// The signature file for a package address, fetched by a GET with a time limit; empty when it could not be had
// whole (missing, an error status, longer than a signature can be).
QByteArray fetch_signature(const QString& package_address, int timeout_ms = 15000);

QString signature_check_text(SignatureCheck check);
