/*
 * Carries toasts from senders to a receiver through a queue that both ends share.
 * create_toast_channel installs the ends process-wide; send_toast uses one, take_waiting_toasts
 * and put_back_toasts the other. Each end has its own lock, and the queue's mutex is taken inside
 * it. Before creation, sending only prints an error and taking returns nothing.
 */
#include "core/toast_channel.h"

#include <optional>
#include <utility>

#include "core/console.h"

namespace qv {

namespace {

// --- the process-wide channel ends

struct ChannelEnds {
    // No function here holds both end locks at once, so they need no order between them.
    std::mutex sender_lock;
    std::optional<ToastSender> sender;
    std::mutex receiver_lock;
    std::optional<ToastReceiver> receiver;
};

ChannelEnds& channel_ends() {
    static ChannelEnds ends;
    return ends;
}

}  // namespace

Status ToastSender::send(Toast toast) {
    std::lock_guard lock(core_->m);
    if (!core_->receiver_alive) return Error("sending on a closed channel");
    core_->waiting.push_back(std::move(toast));
    return {};
}

ToastReceiver::~ToastReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->m);
    // Flag and queue change under one lock: a concurrent send either comes first and its toast is
    // dropped here, or comes later and gets the closed-channel error.
    core_->receiver_alive = false;
    core_->waiting.clear();
}

std::vector<Toast> ToastReceiver::take_waiting() {
    std::lock_guard lock(core_->m);
    std::vector<Toast> out(std::make_move_iterator(core_->waiting.begin()),
                           std::make_move_iterator(core_->waiting.end()));
    // Moving the toasts out leaves emptied elements behind, which must go before the next send.
    core_->waiting.clear();
    return out;
}

void ToastReceiver::put_back(std::vector<Toast> toasts) {
    std::lock_guard lock(core_->m);
    // Returned toasts go in front of those sent meanwhile: with C waiting, putting back A and B
    // gives A, B, C.
    core_->waiting.insert(core_->waiting.begin(), std::make_move_iterator(toasts.begin()),
                          std::make_move_iterator(toasts.end()));
}

ToastChannel make_toast_channel() {
    auto core = std::make_shared<toast_detail::ChannelCore>();
    return ToastChannel{ToastSender(core), ToastReceiver(core)};
}

void create_toast_channel() {
    auto channel = make_toast_channel();
    auto& ends = channel_ends();
    {
        std::lock_guard lock(ends.receiver_lock);
        // Destroys any earlier receiver first, and its waiting toasts with it. Until the sender is
        // replaced below, sends through the old one fail and are printed.
        ends.receiver.emplace(std::move(channel.receiver));
    }
    std::lock_guard lock(ends.sender_lock);
    ends.sender.emplace(std::move(channel.sender));
}

void send_toast(std::string title, std::string message, bool is_error) {
    auto& ends = channel_ends();
    std::lock_guard lock(ends.sender_lock);
    if (!ends.sender) {
        print_err("Toast notification system not initialized");
        return;
    }
    auto sent = ends.sender->send(Toast{std::move(title), std::move(message), is_error});
    if (!sent) print_err("Failed to send toast notification: " + sent.error().message());
}

void show_toast(std::string message, bool is_error) { send_toast("Quorvellane", std::move(message), is_error); }
void show_toast_str(std::string_view message, bool is_error) { show_toast(std::string(message), is_error); }
void show_toast_kind(std::string message, ToastKind kind) {
    // The toast carries only an error flag, so kinds 0 and 1 become false and 2 or more true;
    // renumbering the enum would change which toasts count as errors.
    send_toast("Quorvellane", std::move(message), static_cast<std::uint8_t>(kind) >= 2);
}
void show_toast_kind_str(std::string_view message, ToastKind kind) { show_toast_kind(std::string(message), kind); }

std::vector<Toast> take_waiting_toasts() {
    auto& ends = channel_ends();
    std::lock_guard lock(ends.receiver_lock);
    if (!ends.receiver) return {};
    return ends.receiver->take_waiting();
}

void put_back_toasts(std::vector<Toast> toasts) {
    if (toasts.empty()) return;
    auto& ends = channel_ends();
    std::lock_guard lock(ends.receiver_lock);
    // Without a receiver the toasts are dropped silently, whereas send_toast prints its failures.
    if (ends.receiver) ends.receiver->put_back(std::move(toasts));
}

void reset_toast_channel_for_testing() {
    auto& ends = channel_ends();
    {
        std::lock_guard lock(ends.sender_lock);
        ends.sender.reset();
    }
    std::lock_guard lock(ends.receiver_lock);
    ends.receiver.reset();
}

// Leaves the sender installed, so the next send_toast meets a closed channel, not the
// uninitialised state that reset_toast_channel_for_testing produces.
void close_toast_receiver_for_testing() {
    auto& ends = channel_ends();
    std::lock_guard lock(ends.receiver_lock);
    ends.receiver.reset();
}

bool toast_channel_open() {
    auto& ends = channel_ends();
    std::lock_guard lock(ends.receiver_lock);
    return ends.receiver.has_value();
}

}  // namespace qv
