#pragma once
// Congestion control of peer connections. libudt hands received bytes to UDT::recv only once the receiver has
// sent a full ACK, which its own control does on a 10 ms timer: on a connection that turns direction after
// every request (a store sync's request, answer and stream per file) many turns waited for that timer. This
// control asks for an ACK after every packet, so what arrived is readable at once, and keeps a window that
// grows on ACKs (doubling per round trip until the first loss, then one packet per round trip), halves once
// per loss event and falls back to its start on a timeout, always within bounds.

#include <udt/ccc.h>

#include <cstdint>

namespace vlcont {

// The window's rules, in packets, on sequence numbers as UDT counts them (31 bits, wrapping).
class AckWindow {
public:
    static constexpr double kStart = 16;
    static constexpr double kMin = 2;
    static constexpr double kMax = 8192;

    // The connection's first sequence number to be sent.
    void start(std::int32_t first_sequence);
    // Everything before ack arrived.
    void on_ack(std::int32_t ack);
    // The receiver misses first_lost; sent_so_far is the highest sequence number sent yet. Only the first
    // report of a window's losses halves it: the later ones are the same congestion.
    void on_loss(std::int32_t first_lost, std::int32_t sent_so_far);
    // Nothing was acknowledged for a long time: start again small.
    void on_timeout();

    double window() const { return window_; }
    bool slow_start() const { return slow_start_; }

    // b - a on UDT's wrapping sequence numbers.
    static std::int32_t distance(std::int32_t a, std::int32_t b);

private:
    double window_ = kStart;
    double threshold_ = kMax;
    bool slow_start_ = true;
    std::int32_t last_ack_ = 0;
    std::int32_t recovered_at_ = 0;
    bool recovering_ = false;
};

class PromptAckControl : public CCC {
public:
    // The receiver acknowledges after this many packets.
    static constexpr int kAckEvery = 1;

    void init() override;
    void onACK(std::int32_t ack) override;
    void onLoss(const std::int32_t* losses, int size) override;
    void onTimeout() override;

    const AckWindow& rules() const { return window_; }

private:
    void apply();
    AckWindow window_;
};

// Set on a UDT socket before it connects or listens (accepted sockets take their listener's).
CCCVirtualFactory& prompt_ack_control();

} // namespace vlcont
