#include "relay/broker_link.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
#include <mutex>

#include <nats/nats.h>

namespace corvane::relay {

namespace asio = boost::asio;

namespace {

Error nats_error(std::string_view what, natsStatus status) {
  std::string text(what);
  text.append(": ").append(natsStatus_GetText(status));
  return Error{std::move(text)};
}

// Shared with the library's threads: where to hand messages, and whether the
// relay still wants them.
struct Delivery {
  asio::any_io_executor events;
  BrokerLink::Handler handler;
  std::atomic<bool> wanted{true};
};

BrokerMessage take(natsMsg* msg) {
  BrokerMessage out;
  out.subject = natsMsg_GetSubject(msg);
  if (const char* reply = natsMsg_GetReply(msg)) out.reply = reply;
  if (const char* data = natsMsg_GetData(msg)) {
    out.data.assign(data, static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  }
  out.no_responders = natsMsg_IsNoResponders(msg);
  const char** keys = nullptr;
  int count = 0;
  if (natsMsgHeader_Keys(msg, &keys, &count) == NATS_OK) {
    for (int i = 0; i < count; ++i) {
      const char* value = nullptr;
      if (natsMsgHeader_Get(msg, keys[i], &value) == NATS_OK && value != nullptr) {
        out.headers.emplace_back(keys[i], value);
      }
    }
    free(static_cast<void*>(keys));
  }
  return out;
}

void on_message(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  auto* delivery = static_cast<std::shared_ptr<Delivery>*>(closure);
  if ((*delivery)->wanted) {
    asio::post((*delivery)->events, [delivery = *delivery, message = take(msg)]() mutable {
      if (delivery->wanted) delivery->handler(std::move(message));
    });
  }
  natsMsg_Destroy(msg);
}

// The library calls this once no more messages will come: the closure can go.
void on_complete(void* closure) {
  delete static_cast<std::shared_ptr<Delivery>*>(closure);
}

class NatsSubscription final : public BrokerLink::Subscription {
 public:
  NatsSubscription(natsSubscription* sub, std::shared_ptr<Delivery> delivery)
      : sub_(sub), delivery_(std::move(delivery)) {}
  ~NatsSubscription() override {
    delivery_->wanted = false;
    natsSubscription_Unsubscribe(sub_);
    natsSubscription_Destroy(sub_);
  }

 private:
  natsSubscription* sub_;
  std::shared_ptr<Delivery> delivery_;
};

}  // namespace

std::string_view BrokerMessage::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

struct BrokerLink::Impl {
  natsConnection* connection = nullptr;
  asio::any_io_executor events;
  StatusHandler on_status;
  std::atomic<bool> up{false};
  std::atomic<bool> ending{false};

  void report(bool now_up) {
    up = now_up;
    if (ending) return;
    asio::post(events, [this, now_up] {
      if (!ending && on_status) on_status(now_up);
    });
  }
};

namespace {

void on_disconnected(natsConnection*, void* closure) {
  static_cast<BrokerLink::Impl*>(closure)->report(false);
}

void on_reconnected(natsConnection*, void* closure) {
  static_cast<BrokerLink::Impl*>(closure)->report(true);
}

}  // namespace

BrokerLink::BrokerLink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrokerLink::~BrokerLink() {
  impl_->ending = true;
  natsConnection_Destroy(impl_->connection);
}

Result<std::unique_ptr<BrokerLink>> BrokerLink::open(const std::string& url,
                                                     const std::string& name,
                                                     asio::any_io_executor events,
                                                     StatusHandler on_status) {
  auto impl = std::make_unique<Impl>();
  impl->events = std::move(events);
  impl->on_status = std::move(on_status);
  natsOptions* options = nullptr;
  natsStatus s = natsOptions_Create(&options);
  if (s == NATS_OK) s = natsOptions_SetURL(options, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetName(options, name.c_str());
  // Reconnect for as long as the relay runs, and start even while the server is down.
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(options, -1);
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(options, 500);
  if (s == NATS_OK)
    s = natsOptions_SetRetryOnFailedConnect(options, true, on_reconnected, impl.get());
  if (s == NATS_OK) s = natsOptions_SetTimeout(options, 2000);
  // Each message goes out when published, not when the library's flusher
  // next runs: a forwarded call is a few small messages each way, and
  // waiting for the flusher costs every one of them a millisecond or more.
  if (s == NATS_OK) s = natsOptions_SetSendAsap(options, true);
  // A dead server is noticed within a few seconds, not the library's minutes.
  if (s == NATS_OK) s = natsOptions_SetPingInterval(options, 1000);
  if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(options, 3);
  if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(options, on_disconnected, impl.get());
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(options, on_reconnected, impl.get());
  if (s != NATS_OK) {
    natsOptions_Destroy(options);
    return nats_error("the broker's options", s);
  }
  s = natsConnection_Connect(&impl->connection, options);
  natsOptions_Destroy(options);
  if (s == NATS_OK) {
    impl->up = true;
  } else if (s != NATS_NOT_YET_CONNECTED) {
    return nats_error("cannot use the broker at " + url, s);
  }
  return std::unique_ptr<BrokerLink>(new BrokerLink(std::move(impl)));
}

bool BrokerLink::connected() const {
  return impl_->up && natsConnection_Status(impl_->connection) == NATS_CONN_STATUS_CONNECTED;
}

std::size_t BrokerLink::max_payload() const {
  const int64_t max = natsConnection_GetMaxPayload(impl_->connection);
  return max > 0 ? static_cast<std::size_t>(max) : 0;
}

Status BrokerLink::publish(const std::string& subject, const std::string& reply,
                           const BrokerHeaders& headers, std::string_view data) {
  if (!connected()) return Error{"the broker is not connected"};
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, subject.c_str(), reply.empty() ? nullptr : reply.c_str(),
                                data.data(), static_cast<int>(data.size()));
  for (const auto& [key, value] : headers) {
    if (s == NATS_OK) s = natsMsgHeader_Set(msg, key.c_str(), value.c_str());
  }
  if (s == NATS_OK) s = natsConnection_PublishMsg(impl_->connection, msg);
  natsMsg_Destroy(msg);
  if (s != NATS_OK) return nats_error("publishing on " + subject, s);
  return success();
}

Result<std::unique_ptr<BrokerLink::Subscription>> BrokerLink::subscribe(const std::string& subject,
                                                                        const std::string& queue,
                                                                        Handler handler) {
  auto delivery = std::make_shared<Delivery>();
  delivery->events = impl_->events;
  delivery->handler = std::move(handler);
  auto* closure = new std::shared_ptr<Delivery>(delivery);
  natsSubscription* sub = nullptr;
  natsStatus s =
      queue.empty()
          ? natsConnection_Subscribe(&sub, impl_->connection, subject.c_str(), on_message, closure)
          : natsConnection_QueueSubscribe(&sub, impl_->connection, subject.c_str(), queue.c_str(),
                                          on_message, closure);
  if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, on_complete, closure);
  if (s != NATS_OK) {
    if (sub != nullptr) {
      natsSubscription_Unsubscribe(sub);
      natsSubscription_Destroy(sub);
    } else {
      delete closure;
    }
    return nats_error("subscribing to " + subject, s);
  }
  return std::unique_ptr<Subscription>(new NatsSubscription(sub, std::move(delivery)));
}

}  // namespace corvane::relay
