#pragma once

#include <cstddef>
#include <iterator>

namespace Quorvane {

// A doubly linked list whose links live in the items themselves, so that adding an item
// allocates nothing. An item type provides `Hook& getHook()` with its own
// `IntrusiveLinkedList<Item>::Hook`; an item is in at most one list at a time and must stay
// alive while it is in one. Not thread-safe.
template <class Item> class IntrusiveLinkedList {
public:
  class Hook {
  public:
    Hook() = default;
    // Links belong to a place in a list, never to a copy of the item.
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

  private:
    friend class IntrusiveLinkedList;
    Item* previous = nullptr;
    Item* next = nullptr;
    bool inList = false;
  };

  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = Item*;
    using reference = Item&;

    explicit iterator(Item* item) : item(item) {}

    Item& operator*() const { return *item; }
    Item* operator->() const { return item; }
    iterator& operator++() {
      item = item->getHook().next;
      return *this;
    }
    bool operator==(const iterator& other) const { return item == other.item; }
    bool operator!=(const iterator& other) const { return item != other.item; }

  private:
    Item* item;
  };

  IntrusiveLinkedList() = default;
  IntrusiveLinkedList(const IntrusiveLinkedList&) = delete;
  IntrusiveLinkedList& operator=(const IntrusiveLinkedList&) = delete;

  // Appends the item; false, changing nothing, when it is already in a list.
  bool insert(Item& item) {
    Hook& hook = item.getHook();
    if (hook.inList) {
      return false;
    }

    hook.previous = last;
    hook.next = nullptr;
    hook.inList = true;
    if (last == nullptr) {
      first = &item;
    } else {
      last->getHook().next = &item;
    }

    last = &item;
    return true;
  }

  // False, changing nothing, when the item is not in this list.
  bool remove(Item& item) {
    Hook& hook = item.getHook();
    if (!hook.inList || !contains(item)) {
      return false;
    }

    if (hook.previous == nullptr) {
      first = hook.next;
    } else {
      hook.previous->getHook().next = hook.next;
    }

    if (hook.next == nullptr) {
      last = hook.previous;
    } else {
      hook.next->getHook().previous = hook.previous;
    }

    hook.previous = nullptr;
    hook.next = nullptr;
    hook.inList = false;
    return true;
  }

  bool empty() const { return first == nullptr; }

  iterator begin() const { return iterator(first); }
  iterator end() const { return iterator(nullptr); }

private:
  bool contains(const Item& item) const {
    for (Item* current = first; current != nullptr; current = current->getHook().next) {
      if (current == &item) {
        return true;
      }
    }

    return false;
  }

  Item* first = nullptr;
  Item* last = nullptr;
};

} // namespace Quorvane
