#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace Quorvane {

// The observers of one observable object: non-owning pointers in registration order under a
// mutex that guards the sequence only. A notification calls a copy of the sequence with no lock
// held, so an observer may add or remove observers (effective from the next notification) and
// may call back into the notifying object. Notifications run on the thread that raises them.
// Observers are owned by whoever registered them and must be removed before they die.
template <typename Observer> class ObserverList {
public:
  // False when the observer is already registered.
  bool add(Observer* observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) {
      return false;
    }
    m_observers.push_back(observer);
    return true;
  }

  // False when the observer was not registered.
  bool remove(Observer* observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = std::find(m_observers.begin(), m_observers.end(), observer);
    if (found == m_observers.end()) {
      return false;
    }
    m_observers.erase(found);
    return true;
  }

  template <typename Member, typename... Arguments> void notify(Member member, Arguments&&... arguments) {
    std::vector<Observer*> observers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      observers = m_observers;
    }
    for (Observer* observer : observers) {
      (observer->*member)(arguments...);
    }
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observers.size();
  }

private:
  std::vector<Observer*> m_observers;
  mutable std::mutex m_mutex;
};

} // namespace Quorvane
