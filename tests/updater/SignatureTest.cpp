// Only the publisher's packages for this step pass: a manifest signed by the built-in key that names a newer
// version, this edition, this kind of package and the digest of these very bytes.

#include "UpdateSignature.h"
#include "UpdaterTestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace updatertest;

namespace {

// The helper wraps package bytes in a readable device and passes them with a signature, a key and
// the updater's expectation to the check. The tests start from one correctly signed manifest and
// vary one thing at a time, so that each result code can be traced to its cause. Version
// comparison and the choice of the key are tested apart from packages, the latter by changing an
// environment variable that has to be put back afterwards.
SignatureCheck check(const QByteArray& bytes, const QByteArray& signature, const QByteArray& key,
                     const UpdateExpectation& expected = {"3.3.8.1", "App", "incremental"})
{
    // QBuffer takes a pointer to a byte array it may modify, so it gets a local copy that outlives
    // it.
    QByteArray copy = bytes;
    QBuffer package(&copy);
    package.open(QIODevice::ReadOnly);
    return check_package(package, signature, key, expected);
}

} // namespace

TEST(UpdateSignature, AcceptsOnlyTheKeyOwnersManifestForThisStepAndTheseBytes)
{
    const QByteArray bytes = zip_of({{"a.txt", "new version"}});
    const QByteArray key = test_public_key();
    ASSERT_EQ(key.size(), 32);
    const QByteArray good = sign(bytes);
    // The exact opening also protects the edit below: if the version line were written
    // differently, the replace would change nothing and the edited manifest would equal the good
    // one.
    ASSERT_TRUE(good.startsWith("Varbolinte update manifest 1\nversion 3.3.8.2\nedition App\nkind incremental\n"))
        << good.toStdString();

    QByteArray flipped = good;
    // A zero becomes a one and anything else becomes a zero, so the character is certain to differ
    // and the signature still consists of digits in form.
    flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == '0' ? '1' : '0';
    QByteArray edited = good;
    edited.replace("version 3.3.8.2", "version 3.3.9.2");
    QByteArray changed = bytes;
    // Flipping one bit guarantees different content of the same length.
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
    struct Case {
        const char* what;
        QByteArray signature;
        SignatureCheck expected;
        UpdateExpectation step = {"3.3.8.1", "App", "incremental"};
    };
    // Another key, a flipped digit and an edited version keep the form but fail verification,
    // hence Refused. The cases after them are properly signed, so their results come from the
    // manifest's fields compared with the step or the bytes.
    const Case cases[] = {
        {"good", good, SignatureCheck::Good},
        {"good, an older updater", good, SignatureCheck::Good, {"3.3.8", "App", "incremental"}},
        {"no manifest", QByteArray(), SignatureCheck::BadForm},
        {"the old bare signature", QByteArray(64, '\x11'), SignatureCheck::BadForm},
        {"a line after the signature", good + "x", SignatureCheck::BadForm},
        {"another key", sign(bytes, "App", "incremental", "3.3.8.2", key_path("other-test.pem")),
         SignatureCheck::Refused},
        {"a flipped signature digit", flipped, SignatureCheck::Refused},
        {"a version changed after signing", edited, SignatureCheck::Refused},
        {"an older version served as newer", sign(bytes, "App", "incremental", "3.3.7.0"), SignatureCheck::NotNewer},
        {"the updater's own version", sign(bytes, "App", "incremental", "3.3.8.1"), SignatureCheck::NotNewer},
        {"another edition", sign(bytes, "s"), SignatureCheck::OtherEdition},
        {"the full installer on the incremental step", sign(bytes, "App", "full"), SignatureCheck::OtherKind},
        {"an incremental package on the full step", good, SignatureCheck::OtherKind, {"3.3.8.1", "App", "full"}},
        {"a digest of other bytes", sign(changed), SignatureCheck::OtherBytes},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(bytes, c.signature, key, c.step), c.expected) << c.what;

    // An empty key must be reported as such, even with a good manifest.
    EXPECT_EQ(check(bytes, good, QByteArray()), SignatureCheck::NoKey);
    UpdateManifest manifest;
    ASSERT_EQ(read_signed_manifest(good, key, manifest), SignatureCheck::Good);
    EXPECT_EQ(manifest.version, "3.3.8.2");
    EXPECT_EQ(manifest.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    // Writing the parsed manifest out again must give the very text that was signed, which stands
    // before the signature.
    EXPECT_TRUE(good.startsWith(manifest_text(manifest)));
}

TEST(UpdateSignature, VersionsCompareNumberByNumber)
{
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"3.3.8.2", "3.3.8.1", true},  {"3.3.10.0", "3.3.9.9", true}, {"3.3.8.1", "3.3.8.1", false},
        {"3.3.8.1.0.1", "3.3.8.1", true}, {"3.3.8", "3.3.8.0", false}, {"3.3.7.9", "3.3.8.1", false},
        {"3.3.x.2", "3.3.8.1", false},  {"", "3.3.8.1", false},       {"3..8.2", "3.3.8.1", false},
        {"1.2.3.4.5.6.7", "1", false},  {"4", "3.9.9.9", true},       {"9999999999", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " > " << c.b;
}

// The test key, whose private half is in the tree, counts only in a run that asks for the test hooks.
TEST(UpdateSignature, TheTestKeyIsTrustedOnlyWithTheTestHooks)
{
    ASSERT_TRUE(built_in_update_key().isEmpty()) << "the tests' build names no publisher's key";
    const QByteArray before = qgetenv("VARBOLINTE_TEST_HOOKS");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so whether
    // it was set is kept separately for the restore.
    const bool had = qEnvironmentVariableIsSet("VARBOLINTE_TEST_HOOKS");
    qunsetenv("VARBOLINTE_TEST_HOOKS");
    EXPECT_TRUE(trusted_update_key().isEmpty());
    // Being set is not enough: the value 0 leaves the test key untrusted.
    qputenv("VARBOLINTE_TEST_HOOKS", "0");
    EXPECT_TRUE(trusted_update_key().isEmpty());
    qputenv("VARBOLINTE_TEST_HOOKS", "1");
    EXPECT_EQ(trusted_update_key(), test_public_key());
    if (had)
        qputenv("VARBOLINTE_TEST_HOOKS", before);
    else
        qunsetenv("VARBOLINTE_TEST_HOOKS");
}
