#include "UpdateSignature.h"

#include "UpdateKey.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <openssl/evp.h>

#include <memory>

QByteArray built_in_update_key()
{
    return QByteArray(reinterpret_cast<const char*>(kUpdatePublicKey), sizeof kUpdatePublicKey);
}

SignatureCheck verify_package_signature(const QString& package, const QByteArray& signature,
                                        const QByteArray& public_key)
{
    if (signature.size() != 64 || public_key.size() != 32)
        return SignatureCheck::BadLength;
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly))
        return SignatureCheck::Unreadable;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return SignatureCheck::Unreadable;
    const QByteArray digest = hash.result();

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.constData()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context)
        return SignatureCheck::Refused;
    // Ed25519 is one-shot: no digest in the init, the whole message in one call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return SignatureCheck::Refused;
    const int verdict = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                         static_cast<size_t>(signature.size()),
                                         reinterpret_cast<const unsigned char*>(digest.constData()),
                                         static_cast<size_t>(digest.size()));
    return verdict == 1 ? SignatureCheck::Good : SignatureCheck::Refused;
}

QByteArray fetch_signature(const QString& package_address, int timeout_ms)
{
    // A signature is 64 bytes; anything much longer is not one.
    constexpr qint64 kMaxBytes = 4096;
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(package_address + QStringLiteral(".sig")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QByteArray body;
    bool failed = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        failed = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > kMaxBytes) {
            failed = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    if (!reply->isFinished())
        loop.exec();
    timer.stop();
    if (!failed)
        body += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200 || body.size() > kMaxBytes)
        failed = true;
    delete reply;
    return failed ? QByteArray() : body;
}

QString signature_check_text(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::Good:
        return QStringLiteral("签名正确");
    case SignatureCheck::Unreadable:
        return QStringLiteral("更新包无法读取");
    case SignatureCheck::BadLength:
        return QStringLiteral("更新包签名缺失或长度不对");
    case SignatureCheck::Refused:
        return QStringLiteral("更新包签名不对，拒绝安装");
    }
    return {};
}
