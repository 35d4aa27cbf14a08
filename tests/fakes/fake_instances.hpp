// Data folders claimed in memory: which folders are held, and what the running copy answers a
// later start. Any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/instance.hpp"

namespace fakes {

class FakeInstances final : public platform::Instances {
 public:
  class Owner final : public platform::InstanceOwner {
   public:
    Owner(FakeInstances& instances, std::filesystem::path dir)
        : instances_(instances), dir_(std::move(dir)) {}
    ~Owner() override { release(); }
    Result<void> serve(std::function<void(Answer)> show) override {
      show_ = std::move(show);
      return {};
    }
    void release() override {
      std::lock_guard lock(instances_.mutex_);
      instances_.held_.erase(dir_);
    }
    const std::filesystem::path& folder() const override { return dir_; }
    std::filesystem::path held() const override { return dir_; }
    void when_lost(Lost lost) override { lost_ = std::move(lost); }
    void watch_file(const std::string&) override {}

   private:
    FakeInstances& instances_;
    std::filesystem::path dir_;
    std::function<void(Answer)> show_;
    Lost lost_;
  };

  Result<std::unique_ptr<platform::InstanceOwner>> claim(
      const std::filesystem::path& dir) override {
    std::lock_guard lock(mutex_);
    if (fail_claims) return std::unexpected(*fail_claims);
    ++claims_;
    if (claims_ == let_go_at) held_.erase(dir);
    if (!held_.insert(dir).second) return std::unique_ptr<platform::InstanceOwner>();
    return std::make_unique<Owner>(*this, dir);
  }

  platform::ShowResult ask_to_show(const std::filesystem::path& dir,
                                   std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    asked_.push_back({dir, limit});
    return answer;
  }

  // A folder another process holds.
  void hold(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    held_.insert(dir);
  }
  struct Asked {
    std::filesystem::path dir;
    std::chrono::milliseconds limit;
  };
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  int claims() const {
    std::lock_guard lock(mutex_);
    return claims_;
  }

  // Test controls: what the running copy answers, and a claim's failure.
  platform::ShowResult answer = platform::ShowResult::Shown;
  std::optional<AppError> fail_claims;
  // The folder held by another process is let go just before this claim (1 for the first), as
  // a copy that has just died lets go of it; 0: never.
  int let_go_at = 0;

 private:
  mutable std::mutex mutex_;  // guards held_, asked_ and claims_
  std::set<std::filesystem::path> held_;
  std::vector<Asked> asked_;
  int claims_ = 0;
};

}  // namespace fakes
