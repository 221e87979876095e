#include "PromptAckControl.h"

#include <algorithm>
#include <cstring>

namespace vlcont {
namespace {
constexpr std::int32_t kSequenceSpan = 0x7FFFFFFF;
}

std::int32_t AckWindow::distance(std::int32_t a, std::int32_t b)
{
    std::int64_t d = static_cast<std::int64_t>(b) - a;
    if (d > kSequenceSpan / 2)
        d -= static_cast<std::int64_t>(kSequenceSpan) + 1;
    else if (d < -(kSequenceSpan / 2))
        d += static_cast<std::int64_t>(kSequenceSpan) + 1;
    return static_cast<std::int32_t>(d);
}

void AckWindow::start(std::int32_t first_sequence)
{
    *this = AckWindow();
    last_ack_ = first_sequence;
    recovered_at_ = first_sequence;
}

void AckWindow::on_ack(std::int32_t ack)
{
    const std::int32_t acked = distance(last_ack_, ack);
    // An old or repeated ACK says nothing new; a jump beyond any window is not believed.
    if (acked <= 0 || acked > static_cast<std::int32_t>(kMax) * 2)
        return;
    last_ack_ = ack;
    if (recovering_ && distance(recovered_at_, ack) > 0)
        recovering_ = false;
    if (slow_start_) {
        window_ += acked;
        if (window_ >= threshold_)
            slow_start_ = false;
    } else {
        window_ += static_cast<double>(acked) / window_;
    }
    window_ = std::clamp(window_, kMin, kMax);
}

void AckWindow::on_loss(std::int32_t first_lost, std::int32_t sent_so_far)
{
    // Losses of packets sent before the last back-off belong to the congestion already answered.
    if (recovering_ && distance(recovered_at_, first_lost) <= 0)
        return;
    slow_start_ = false;
    window_ = std::clamp(window_ / 2, kMin, kMax);
    threshold_ = window_;
    recovering_ = true;
    recovered_at_ = sent_so_far;
}

void AckWindow::on_timeout()
{
    threshold_ = std::clamp(window_ / 2, kMin, kMax);
    window_ = kMin;
    slow_start_ = true;
    recovering_ = false;
}

void PromptAckControl::init()
{
    setACKInterval(kAckEvery);
    // The window alone paces the sender.
    m_dPktSndPeriod = 1.0;
    window_.start(static_cast<std::int32_t>((static_cast<std::int64_t>(m_iSndCurrSeqNo) + 1) & kSequenceSpan));
    apply();
}

void PromptAckControl::onACK(std::int32_t ack)
{
    window_.on_ack(ack);
    apply();
}

void PromptAckControl::onLoss(const std::int32_t* losses, int size)
{
    if (losses == nullptr || size <= 0)
        return;
    // A loss report holds single numbers and ranges whose first number has the top bit set. libudt hands it
    // straight from the packet, which need not be aligned for an int.
    std::int32_t first = 0;
    std::memcpy(&first, losses, sizeof first);
    window_.on_loss(first & kSequenceSpan, m_iSndCurrSeqNo);
    apply();
}

void PromptAckControl::onTimeout()
{
    window_.on_timeout();
    apply();
}

void PromptAckControl::apply()
{
    m_dCWndSize = window_.window();
}

CCCVirtualFactory& prompt_ack_control()
{
    static CCCFactory<PromptAckControl> factory;
    return factory;
}

} // namespace vlcont
