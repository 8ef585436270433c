// The toast channel: any thread sends a Toast (a short notice for the user) and goes on; the main
// loop takes the waiting ones once per turn and hands them to the toast window (ui/popups/toast.h).
// Unbounded, many senders, one receiver; a sender never waits beyond the channel's own short lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv {

struct Toast {
    std::string title;    // "Quorvellane" for toasts made by show_toast and its variants
    std::string message;
    bool is_error = false;  // kept with the toast; errors are drawn like any other toast
    friend bool operator==(const Toast&, const Toast&) = default;
};

// Kinds given by callers of show_toast_kind; 2 or more makes an error toast.
enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Error = 3 };

namespace toast_detail {
struct ChannelCore {
    std::mutex m;
    std::deque<Toast> waiting;
    bool receiver_alive = true;
};
}  // namespace toast_detail

class ToastSender {
public:
    explicit ToastSender(std::shared_ptr<toast_detail::ChannelCore> core) : core_(std::move(core)) {}
    // Fails once the receiving end is gone; never blocks beyond the channel's own short lock.
    Status send(Toast toast);

private:
    std::shared_ptr<toast_detail::ChannelCore> core_;
};

class ToastReceiver {
public:
    explicit ToastReceiver(std::shared_ptr<toast_detail::ChannelCore> core) : core_(std::move(core)) {}
    ToastReceiver(ToastReceiver&&) = default;
    ToastReceiver& operator=(ToastReceiver&&) = default;
    ~ToastReceiver();
    // Every toast waiting now, in sending order, without blocking.
    std::vector<Toast> take_waiting();
    // Puts toasts taken earlier but never shown back in front of those waiting, in their order.
    void put_back(std::vector<Toast> toasts);

private:
    std::shared_ptr<toast_detail::ChannelCore> core_;
};

struct ToastChannel {
    ToastSender sender;
    ToastReceiver receiver;
};
ToastChannel make_toast_channel();

// Start-up: creates the process-wide channel and stores both ends. Toasts sent before this are
// dropped with "Toast notification system not initialized" on the standard error stream.
void create_toast_channel();

// Any thread. Never fails the caller: a missing channel or a closed one only prints a warning.
void send_toast(std::string title, std::string message, bool is_error);
void show_toast(std::string message, bool is_error);
void show_toast_str(std::string_view message, bool is_error);
void show_toast_kind(std::string message, ToastKind kind);
void show_toast_kind_str(std::string_view message, ToastKind kind);

// Every toast waiting in the process-wide channel, in sending order (none before
// create_toast_channel()). Only the main loop drains the channel.
std::vector<Toast> take_waiting_toasts();
// Hands toasts taken from the process-wide channel but never shown back to it, ahead of those
// waiting (dropped when the channel is gone).
void put_back_toasts(std::vector<Toast> toasts);

// Tests: forget the channel (back to "not initialized"), or drop its receiving end.
void reset_toast_channel_for_testing();
void close_toast_receiver_for_testing();

// Whether create_toast_channel() has made the process-wide channel (and its receiver is open).
bool toast_channel_open();

}  // namespace qv
