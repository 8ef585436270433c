// A process-wide service with a default implementation that tests can replace for a scope.
// Used for the clock, the console and the operating-system services of src/platform/.
#pragma once

#include <atomic>

namespace qv {

template <class Interface>
class Injected {
public:
    // The default instance is supplied by whoever defines default_instance() for Interface.
    static Interface& get() {
        Interface* o = override_().load(std::memory_order_acquire);
        return o ? *o : default_instance();
    }

    // Replaces the service while alive; restores the previous one on destruction.
    class Scoped {
    public:
        explicit Scoped(Interface& replacement) : previous_(override_().exchange(&replacement)) {}
        ~Scoped() { override_().store(previous_); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        Interface* previous_;
    };

    static Interface& default_instance();

private:
    static std::atomic<Interface*>& override_() {
        static std::atomic<Interface*> p{nullptr};
        return p;
    }
};

}  // namespace qv
