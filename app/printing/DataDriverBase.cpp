/*
 * Finds the network manager a driver works with, sends its form requests through it and keeps the
 * time of its last load behind a lock.
 */
#include "printing/DataDriverBase.h"

#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "qt/WebCall.h"

// Starts at the construction time, so last_update is a valid time even before the first load.
DataDriverBase::DataDriverBase()
    : last_update_(QDateTime::currentDateTime())
{
}

ManageNetObj* DataDriverBase::network() const
{
    // A manager set on this driver wins; otherwise the shell is asked anew on each call, and null
    // makes post_form return an empty body.
    if (ManageNetObj* net = net_.load())
        return net;
    ProgramShell* shell = ProgramShell::current();
    return shell != nullptr ? shell->network() : nullptr;
}

QDateTime DataDriverBase::last_update() const
{
    std::lock_guard<std::mutex> lock(time_mutex_);
    return last_update_;
}

void DataDriverBase::touch_last_update()
{
    std::lock_guard<std::mutex> lock(time_mutex_);
    last_update_ = QDateTime::currentDateTime();
}

QByteArray DataDriverBase::data_driver_post(const QString& path, const QByteArray& body) const
{
    return post_form(network(), path, body);
}

QByteArray DataDriverBase::post_form(ManageNetObj* net, const QString& path, const QByteArray& body)
{
    if (net == nullptr)
        return QByteArray();
    net->write_pipe_log(to_gbk(path) + to_gbk(QString::fromUtf8(body)));
    const WebReply reply = WebCall::post_form(WebCall::address(net->web_base(), path), body, net->web_limits());
    return reply.ok() ? reply.body : QByteArray();
}
