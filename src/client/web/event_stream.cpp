#include "client/web/event_stream.h"

namespace zum::client::web {

std::string EventChunk(std::string_view name, std::string_view data) {
    std::string chunk;
    chunk.reserve(name.size() + data.size() + 16);
    chunk += "event: ";
    chunk += name;
    chunk += "\ndata: ";
    chunk += data;
    chunk += "\n\n";
    return chunk;
}

void EventHub::QueueLocked(const std::string& chunk) {
    for (auto& [id, subscriber] : subscribers_) {
        if (subscriber.dropped) continue;
        if (subscriber.queued.size() + chunk.size() > kMaxQueuedBytes) {
            subscriber.dropped = true;
            subscriber.queued.clear();
            continue;
        }
        subscriber.queued += chunk;
    }
    changed_.notify_all();
}

void EventHub::BeginScan(std::string_view name, std::string_view data) {
    std::string chunk = EventChunk(name, data);
    std::lock_guard lock(mutex_);
    replay_.clear();
    replay_bytes_ = chunk.size();
    QueueLocked(chunk);
    replay_.push_back(std::move(chunk));
}

void EventHub::Publish(std::string_view name, std::string_view data, Kept kept) {
    std::string chunk = EventChunk(name, data);
    std::lock_guard lock(mutex_);
    QueueLocked(chunk);
    if (kept == Kept::kReplay ||
        (kept == Kept::kReplayBulk && replay_bytes_ + chunk.size() <= kMaxReplayBulkBytes)) {
        replay_bytes_ += chunk.size();
        replay_.push_back(std::move(chunk));
    }
}

uint64_t EventHub::Subscribe(const std::string& first) {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_id_++;
    Subscriber& subscriber = subscribers_[id];
    subscriber.queued.reserve(first.size() + replay_bytes_);
    subscriber.queued = first;
    for (const std::string& chunk : replay_) subscriber.queued += chunk;
    return id;
}

std::optional<std::string> EventHub::Next(uint64_t id, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] {
        const auto it = subscribers_.find(id);
        return closed_ || it == subscribers_.end() || it->second.dropped ||
               !it->second.queued.empty();
    };
    changed_.wait_for(lock, wait, ready);
    const auto it = subscribers_.find(id);
    if (closed_ || it == subscribers_.end() || it->second.dropped) return std::nullopt;
    std::string out;
    out.swap(it->second.queued);
    return out;
}

void EventHub::Unsubscribe(uint64_t id) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
}

void EventHub::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

size_t EventHub::Subscribers() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

size_t EventHub::ReplayEvents() const {
    std::lock_guard lock(mutex_);
    return replay_.size();
}

size_t EventHub::ReplayBytes() const {
    std::lock_guard lock(mutex_);
    return replay_bytes_;
}

}  // namespace zum::client::web
