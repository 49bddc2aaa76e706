#include "integration/services.h"

namespace quizora::integration {
namespace {

class SingleInstance : public shell::Service {
 public:
  explicit SingleInstance(RelayCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

 private:
  RelayCallback callback_;
};

class DeepLink : public shell::Service {
 public:
  std::string_view name() const override { return "deep-link"; }
};

class Opener : public shell::Service {
 public:
  explicit Opener(bool open_link_clicks) : open_link_clicks_(open_link_clicks) {}
  std::string_view name() const override { return "opener"; }

 private:
  bool open_link_clicks_;
};

}  // namespace

std::unique_ptr<shell::Service> single_instance_service(RelayCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}
std::unique_ptr<shell::Service> deep_link_service() { return std::make_unique<DeepLink>(); }
std::unique_ptr<shell::Service> opener_service(bool open_link_clicks) {
  return std::make_unique<Opener>(open_link_clicks);
}

}  // namespace quizora::integration
