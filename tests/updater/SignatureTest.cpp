// Only the publisher's packages pass: a signature over the package's SHA-256 digest by the built-in key.

#include "UpdateSignature.h"
#include "UpdaterTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace updatertest;

TEST(UpdateSignature, AcceptsOnlyTheKeyOwnersSignatureOverTheseBytes)
{
    QTemporaryDir folder;
    const QString package = folder.path() + QStringLiteral("/p.zip");
    const QByteArray bytes = zip_of({{"a.txt", "new version"}});
    write(package, bytes);
    const QByteArray key = test_public_key();
    ASSERT_EQ(key.size(), 32);
    const QByteArray good = sign(bytes);
    ASSERT_EQ(good.size(), 64);

    struct Case {
        const char* what;
        QByteArray signature;
        SignatureCheck expected;
    };
    QByteArray flipped = good;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    const Case cases[] = {
        {"good", good, SignatureCheck::Good},
        {"65 bytes", good + QByteArray(1, '\0'), SignatureCheck::BadLength},
        {"empty", QByteArray(), SignatureCheck::BadLength},
        {"63 bytes", good.left(63), SignatureCheck::BadLength},
        {"another key", sign(bytes, key_path("other-test.pem")), SignatureCheck::Refused},
        {"a flipped bit", flipped, SignatureCheck::Refused},
        {"zeros", QByteArray(64, '\0'), SignatureCheck::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verify_package_signature(package, c.signature, key), c.expected) << c.what;

    // One changed byte of the package, with the original's signature.
    QByteArray changed = bytes;
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
    write(package, changed);
    EXPECT_EQ(verify_package_signature(package, good, key), SignatureCheck::Refused);

    EXPECT_EQ(verify_package_signature(folder.path() + "/missing.zip", good, key), SignatureCheck::Unreadable);
}

TEST(UpdateSignature, TheBuildHoldsAKey)
{
    EXPECT_EQ(built_in_update_key().size(), 32);
}
