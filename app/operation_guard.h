#pragma once

#include <optional>
#include <utility>

namespace tessaly::app {

// Tells whether an operation (transfer, copy-back, reorder) is still on the stack. Cancel gives
// the controls back before the stopped operation has returned, so the controls' state alone
// cannot keep a second operation from starting in between.
class OperationGuard {
  public:
    // Marks the operation as running for as long as it lives.
    class Scope {
      public:
        Scope(Scope&& other) noexcept : guard_(std::exchange(other.guard_, nullptr)) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (guard_ != nullptr) {
                guard_->running_ = false;
            }
        }

      private:
        friend class OperationGuard;
        explicit Scope(OperationGuard& guard) : guard_(&guard) { guard.running_ = true; }
        OperationGuard* guard_;
    };

    // Nothing while another operation's scope lives.
    [[nodiscard]] std::optional<Scope> TryBegin() {
        if (running_) {
            return std::nullopt;
        }
        return std::optional<Scope>(Scope(*this));
    }

    bool Running() const { return running_; }

  private:
    bool running_ = false;
};

}  // namespace tessaly::app
