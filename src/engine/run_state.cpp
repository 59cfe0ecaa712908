/*
 * Builds the accounts of one run, changes them live and lets go of removed ones. The constructor
 * splits the plan into a shared constant part and one runtime per account, each pointing to a
 * settings version; live changes append a runtime or swap a version. Retired runtimes stay in
 * their slots until reclaim() finds them unshared and puts a common placeholder there. Separately,
 * waitNone() lets a coroutine sleep until the login posts under way have ended.
 */
#include "engine/run_state.h"

namespace tavrel {

RunState::RunState(std::uint64_t run, RunPlan plan, std::shared_ptr<Cancellation> cancel)
    : run(run),
      cancel_(std::move(cancel)),
      accounts_(plan.accounts.size()),
      connectionCount_(tavrel::connectionCount(plan.proxySetting.proxies.size(), plan.proxyPool.size())),
      health_(std::make_unique<ConnectionHealth[]>(connectionCount_)) {
    // Taken out before the plan becomes const; the initializers above have already used the
    // account count.
    std::vector<CAcc> accounts = std::exchange(plan.accounts, {});
    std::vector<AccountPlan> plans = std::exchange(plan.accountPlans, {});
    plan_ = std::make_shared<const RunPlan>(std::move(plan));
    for (std::size_t i = 0; i < accounts.size(); ++i)
        accounts_[i] = makeRuntime(makeVersion(std::move(accounts[i]), std::move(plans[i])));
    // Not counted: it stands for every removed account let go of.
    removed_ = std::make_shared<AccountRuntime>();
    // Must not be null: settingsOf() and planOf() read through it for a reclaimed account too.
    removed_->version = std::make_shared<const AccountVersion>();
    removed_->hold.store(static_cast<int>(AccountHold::removed));
}

std::shared_ptr<const AccountVersion> RunState::makeVersion(CAcc settings, AccountPlan plan) {
    held_->versions.fetch_add(1);
    // The deleter holds its own share of the counters, so a version kept longer than the RunState
    // can still count itself down.
    return std::shared_ptr<const AccountVersion>(new AccountVersion{std::move(settings), std::move(plan)},
                                                 [held = held_](const AccountVersion* version) {
                                                     delete version;
                                                     held->versions.fetch_sub(1);
                                                 });
}

std::shared_ptr<AccountRuntime> RunState::makeRuntime(std::shared_ptr<const AccountVersion> version) {
    held_->runtimes.fetch_add(1);
    std::shared_ptr<AccountRuntime> runtime(new AccountRuntime, [held = held_](AccountRuntime* gone) {
        delete gone;
        held->runtimes.fetch_sub(1);
    });
    runtime->version = std::move(version);
    return runtime;
}

std::optional<std::size_t> RunState::appendAccount(const CAcc& account) {
    std::shared_ptr<AccountRuntime> runtime = makeRuntime(makeVersion(account, makeAccountPlan(account, *plan_)));
    // Counted only once set: no reader sees the slot before.
    return accounts_.append([&](std::shared_ptr<AccountRuntime>& slot) { slot = std::move(runtime); });
}

void RunState::replaceAccount(std::size_t i, const CAcc& account) {
    // Only the version changes: cookie, online state and hold stay, and a step that kept the old
    // version goes on reading it.
    this->account(i).version = makeVersion(account, makeAccountPlan(account, *plan_));
}

std::vector<std::size_t> RunState::reclaim() {
    std::vector<std::size_t> gone;
    std::vector<std::size_t> waiting;
    for (const std::size_t i : retiring_) {
        std::shared_ptr<AccountRuntime> runtime;
        {
            std::lock_guard lock(slotLock(i));
            std::shared_ptr<AccountRuntime>& held = accounts_[i];
            // Retired more than once: the placeholder is already here, so the index is not
            // reported again.
            if (held == removed_) continue;
            // Only the list holds it: nobody can pin it meanwhile, as pinning takes this lock.
            if (held.use_count() != 1) {
                waiting.push_back(i);
                continue;
            }
            // Moved out under the lock but destroyed after its release, at the end of this round.
            runtime = std::exchange(held, removed_);
        }
        gone.push_back(i);
    }
    retiring_ = std::move(waiting);
    return gone;
}

Task<bool> LoginsUnderWay::waitNone(std::chrono::milliseconds timeout, Cancellation& cancel) {
    if (count_ == 0) co_return true;
    if (cancel.cancelled()) co_return false;
    const auto deadline = TimedWait::Clock::now() + timeout;
    TimedWait wake;
    // Out of the list on every way out, the coroutine's destruction included.
    struct Listed {
        std::list<TimedWait*>& waiters;
        std::list<TimedWait*>::iterator at;
        ~Listed() { waiters.erase(at); }
    } listed{waiters_, waiters_.insert(waiters_.end(), &wake)};
    const auto registration = cancel.onCancel(wake);
    co_await wake.until(deadline);
    // Timeout, cancellation and the last end() all lead here, so the count decides: a login begun
    // before this resumes makes it false.
    co_return count_ == 0;
}

}  // namespace tavrel
