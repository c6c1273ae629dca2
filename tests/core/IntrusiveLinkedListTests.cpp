/*
 * Checks the intrusive list, whose links sit in a hook inside each item, so it neither copies nor
 * owns what it holds. The fixture keeps three items and one list, and the tests read the order
 * back as a string of one-letter names. Removal runs over a table of cases, because unlinking a
 * first, middle, last or sole item changes different links.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/IntrusiveLinkedList.h"

namespace {

using Quorvane::IntrusiveLinkedList;

struct Item {
  explicit Item(char name) : name(name) {}

  IntrusiveLinkedList<Item>::Hook& getHook() { return hook; }

  char name;
  IntrusiveLinkedList<Item>::Hook hook;
};

std::string names(const IntrusiveLinkedList<Item>& list) {
  std::string text;
  for (Item& item : list) {
    text += item.name;
  }
  return text;
}

class IntrusiveLinkedListTest : public testing::Test {
protected:
  void insertAll() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (Item* item : {&a, &b, &c}) {
      ASSERT_TRUE(list.insert(*item));
    }
  }

  Item a{'a'};
  Item b{'b'};
  Item c{'c'};
  // Declared after the items, so it is destroyed before them.
  IntrusiveLinkedList<Item> list;
};

TEST_F(IntrusiveLinkedListTest, KeepsInsertionOrder) {
  EXPECT_TRUE(list.empty());
  EXPECT_EQ("", names(list));
  insertAll();
  EXPECT_FALSE(list.empty());
  EXPECT_EQ("abc", names(list));
}

TEST_F(IntrusiveLinkedListTest, SecondInsertIsRefused) {
  insertAll();
  EXPECT_FALSE(list.insert(b));
  EXPECT_EQ("abc", names(list));
}

struct RemovalCase {
  std::string removed;
  std::string left;
};

class IntrusiveLinkedListRemovalTest : public IntrusiveLinkedListTest,
                                       public testing::WithParamInterface<RemovalCase> {};

TEST_P(IntrusiveLinkedListRemovalTest, RemovalRelinksNeighboursAndEnds) {
  insertAll();
  for (char name : GetParam().removed) {
    Item& item = name == 'a' ? a : name == 'b' ? b : c;
    ASSERT_TRUE(list.remove(item));
    // The first removal must clear the hook, or this one would unlink the item twice.
    EXPECT_FALSE(list.remove(item));
  }

  EXPECT_EQ(GetParam().left, names(list));
  // Appending afterwards must land after the remaining last item.
  Item d('d');
  ASSERT_TRUE(list.insert(d));
  EXPECT_EQ(GetParam().left + "d", names(list));
  // d dies before the fixture's list does, so it has to be unlinked first.
  ASSERT_TRUE(list.remove(d));
}

INSTANTIATE_TEST_SUITE_P(Cases, IntrusiveLinkedListRemovalTest,
                         testing::Values(RemovalCase{"a", "bc"}, RemovalCase{"b", "ac"}, RemovalCase{"c", "ab"},
                                         RemovalCase{"ac", "b"}, RemovalCase{"ba", "c"}, RemovalCase{"abc", ""},
                                         RemovalCase{"cba", ""}));

TEST_F(IntrusiveLinkedListTest, OnlyItemRemovedAndInsertedAgain) {
  ASSERT_TRUE(list.insert(a));
  ASSERT_TRUE(list.remove(a));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.insert(a));
  EXPECT_EQ("a", names(list));
}

TEST_F(IntrusiveLinkedListTest, ItemOfAnotherListOrOfNoneIsNotRemoved) {
  EXPECT_FALSE(list.remove(a));
  IntrusiveLinkedList<Item> other;
  ASSERT_TRUE(other.insert(a));
  ASSERT_TRUE(list.insert(b));

  // The hook is in use by the other list; accepting the item here would overwrite links that list
  // still needs.
  EXPECT_FALSE(list.insert(a));
  EXPECT_FALSE(list.remove(a));
  EXPECT_EQ("a", names(other));
  EXPECT_EQ("b", names(list));
  EXPECT_TRUE(other.remove(a));
}

} // namespace
