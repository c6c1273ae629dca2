#pragma once

#include "node_access/ObserverList.h"

namespace Quorvane {

// An object that observers of the given kind can register with.
template <typename Observer> class IObservable {
public:
  virtual bool addObserver(Observer* observer) = 0;
  virtual bool removeObserver(Observer* observer) = 0;

protected:
  ~IObservable() = default;
};

// Implements the registration of an observable interface Base over an ObserverList;
// the derived class notifies through m_observerManager.
template <typename Observer, typename Base> class IObservableImpl : public Base {
public:
  bool addObserver(Observer* observer) override { return m_observerManager.add(observer); }
  bool removeObserver(Observer* observer) override { return m_observerManager.remove(observer); }

protected:
  ObserverList<Observer> m_observerManager;
};

} // namespace Quorvane
