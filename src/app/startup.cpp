// The start-up order and its failures' statuses.
#include "app/startup.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace app {
namespace {

// The status of a start-up that cannot go on, as the toolkit's fatal errors end.
constexpr int kFatal = 101;

// Entry point for pthread_create. The job is borrowed, not owned: it stays alive because
// run_on_thread joins the thread before returning.
void* run_job(void* job) {
    (*static_cast<const std::function<void()>*>(job))();
    return nullptr;
}

}  // namespace

bool run_on_thread(size_t stack_bytes, const std::function<void()>& job, std::string& error) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The pthread calls return their error number instead of setting errno, so rc carries it to
    // strerror below. A refused stack size skips the creation and ends in the same branch.
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0)
        rc = pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        error = std::strerror(rc);
        return false;
    }
#ifdef __linux__
    // Linux limits a thread name to 15 characters; this one has 13.
    pthread_setname_np(thread, "config-create");
#endif
    pthread_join(thread, nullptr);
    return true;
}

int start(const std::vector<std::string>& args, const StartupSteps& steps) {
    // Arguments that belong to the bridge end here, before the single instance is claimed.
    if (auto status = steps.bridge(args)) return *status;
    using Claim = shell::SingleInstance::Claim;
    switch (steps.claim_instance(args)) {
        case Claim::primary:
            break;
        case Claim::handed_over:
            return 0;
        case Claim::no_answer:
            steps.error_line("the running instance did not answer; not starting another");
            return 1;
        case Claim::failed:
            steps.error_line(
                "failed to start the control app: the single-instance lock cannot be used");
            return kFatal;
    }
    steps.add_builtins();
    steps.register_states();
    steps.install_handlers();
    // Written on the configuration thread and read here without a lock, which works because the
    // join comes between the two.
    bool built = false;
    std::string error;
    const auto configure = [&] {
        // An exception leaving a thread's function would terminate the process, so a
        // std::exception is turned into a false result and reported after the join.
        try {
            built = steps.build_configuration();
        } catch (const std::exception&) {
            built = false;
        }
    };
    if (!run_on_thread(kConfigurationStackBytes, configure, error)) {
        steps.error_line("unable to create thread with 8MiB stack: " + error);
        return kFatal;
    }
    if (!built) {
        steps.error_line("the generated configuration failed during creation");
        return kFatal;
    }
    if (!steps.open_display()) {
        steps.error_line("failed to start the control app: cannot open the display");
        return kFatal;
    }
    return steps.run_shell();
}

}  // namespace app
