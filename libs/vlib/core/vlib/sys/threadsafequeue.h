#pragma once
// A queue of unsigned integers for one or more producers: Pop blocks until a value is there.
// ThreadSafeQueue wakes any number of consumers; ThreadSafeQueueLW serves exactly one consumer.

#include <cstdint>
#include <deque>

#include "vlib/noncopyable.h"
#include "vlib/sys/condition.h"
#include "vlib/sys/sync.h"

namespace VLib {

template <class ConditionType>
class ThreadSafeQueueT : NonCopyable {
public:
    void Push(std::uint32_t value) {
        ScopedLock lock(m_mutex);
        m_values.push_back(value);
        Notify(m_condition);
    }
    /// Blocks until a value is there, then takes the front one.
    void Pop(std::uint32_t& out) {
        ScopedLock lock(m_mutex);
        while (m_values.empty()) {
            m_condition.Wait(m_mutex);
        }
        out = m_values.front();
        m_values.pop_front();
    }
    /// Takes the front value when there is one; never blocks.
    bool TryPop(std::uint32_t& out) {
        ScopedLock lock(m_mutex);
        if (m_values.empty()) {
            return false;
        }
        out = m_values.front();
        m_values.pop_front();
        return true;
    }

private:
    static void Notify(Condition& c) { c.NotifyOne(); }
    static void Notify(ConditionLW& c) { c.Notify(); }

    std::deque<std::uint32_t> m_values;
    Mutex m_mutex;
    ConditionType m_condition;
};

using ThreadSafeQueue = ThreadSafeQueueT<Condition>;
using ThreadSafeQueueLW = ThreadSafeQueueT<ConditionLW>;

}  // namespace VLib
