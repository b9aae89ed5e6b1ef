// The AVL tree core on its own: a plain integer compare function, tokens standing in for
// host objects, and stand-ins for the host's lock and unlock that count references.
#include "avl_core.h"
#include "host_fixture.h"
#include "common/plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

// ---- Stand-ins for what the core takes from the plug-in layer -----------------------------
namespace {

// A stand-in host object: keys carry the integer they compare by.
struct Token {
    int32_t key;
    int32_t refs;
};

std::vector<const void *> gReleaseLog;  // every unlock, in order
std::vector<std::string> gFaults;       // over-releases
int64_t gLiveBlocks = 0;
int64_t gAllocationsLeft = -1;  // negative: never fail

void LockToken(REALobject handle) {
    if (handle != nullptr) ++reinterpret_cast<Token *>(handle)->refs;
}

void UnlockToken(REALobject handle) {
    if (handle == nullptr) return;
    Token *t = reinterpret_cast<Token *>(handle);
    gReleaseLog.push_back(handle);
    if (--t->refs < 0) gFaults.push_back("over-release of token " + std::to_string(t->key));
}

}  // namespace

LockObjectProc ELockObject = LockToken;
UnlockObjectProc EUnlockObject = UnlockToken;

void *QnAlloc(size_t bytes) {
    if (gAllocationsLeft == 0) return nullptr;
    if (gAllocationsLeft > 0) --gAllocationsLeft;
    ++gLiveBlocks;
    return std::malloc(bytes);
}

void QnFree(void *block) {
    if (block != nullptr) --gLiveBlocks;
    std::free(block);
}

namespace {

int64_t gCompareCalls = 0;

int32_t KeyOf(REALobject handle) { return reinterpret_cast<Token *>(handle)->key; }

int32_t IntegerOrder(REALobject, REALobject a, REALobject b) {
    ++gCompareCalls;
    return KeyOf(a) < KeyOf(b) ? -1 : KeyOf(a) > KeyOf(b) ? +1 : 0;
}

// Says 2 instead of +1 for greater: the core must read that as equal.
int32_t TwoForGreater(REALobject, REALobject a, REALobject b) {
    ++gCompareCalls;
    return KeyOf(a) < KeyOf(b) ? -1 : KeyOf(a) > KeyOf(b) ? 2 : 0;
}

void CollectKey(REALobject context, REALobject item) {
    reinterpret_cast<std::vector<int32_t> *>(context)->push_back(item != nullptr ? KeyOf(item) : -1);
}

// Each test owns its tokens and tree; at the end every token must be back at the one
// reference the test itself holds, and every node block freed.
class AvlCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        gReleaseLog.clear();
        gFaults.clear();
        gLiveBlocks = 0;
        gAllocationsLeft = -1;
        gCompareCalls = 0;
        tree_ = AVLTreeData{};
        tree_.compareProc = IntegerOrder;
    }

    void TearDown() override {
        Clear();
        EXPECT_EQ(gLiveBlocks, 0) << "node blocks left";
        for (const Token &t : tokens_) EXPECT_EQ(t.refs, 1) << "token " << t.key;
        for (const std::string &f : gFaults) ADD_FAILURE() << f;
    }

    REALobject Make(int32_t key) {
        tokens_.push_back(Token{key, 1});
        return reinterpret_cast<REALobject>(&tokens_.back());
    }
    static Token &T(REALobject h) { return *reinterpret_cast<Token *>(h); }

    // The owning class's calling order: CreateNode, pendingNode, InsertNode, count.
    bool Insert(REALobject key, REALobject value) {
        AVLNode *node = CreateNode(key, value);
        if (node == nullptr) return false;
        tree_.pendingNode = node;
        bool grew = false;
        if (InsertNode(&tree_, tree_.root, node, grew)) {
            ++tree_.count;
            return true;
        }
        DestroyNode(tree_.pendingNode);
        return false;
    }
    // Inserts key k with a value token whose key is 1000 + k.
    bool Insert(int32_t k) { return Insert(Key(k), Make(1000 + k)); }
    REALobject Key(int32_t k) {
        auto it = keys_.find(k);
        if (it == keys_.end()) it = keys_.emplace(k, Make(k)).first;
        return it->second;
    }
    bool Remove(int32_t k) {
        bool shrunk = false;
        Token probe{k, 1};  // a different object that compares equal
        AVLNode *removed = nullptr;
        const size_t releasesBefore = gReleaseLog.size();
        if (!RemoveKey(&tree_, tree_.root, shrunk, reinterpret_cast<REALobject>(&probe), removed)) return false;
        // The entry leaves in its own record, released only by the caller.
        EXPECT_EQ(gReleaseLog.size(), releasesBefore) << "RemoveKey released a reference itself";
        EXPECT_TRUE(removed->left == nullptr && removed->right == nullptr);
        --tree_.count;
        DestroyNode(removed);
        return true;
    }
    AVLNode *Find(int32_t k) {
        Token probe{k, 1};
        return FindNode(&tree_, reinterpret_cast<REALobject>(&probe));
    }
    void Clear() {
        DeleteSubtree(tree_.root);
        tree_.root = nullptr;
        tree_.count = 0;
    }

    // Height of the subtree, checking order, stored balances and the node count on the way.
    static int Check(const AVLNode *n, const int32_t *lo, const int32_t *hi, int32_t &nodes) {
        if (n == nullptr) return 0;
        ++nodes;
        int32_t k = KeyOf(n->key);
        if (lo != nullptr) {
            EXPECT_GT(k, *lo);
        }
        if (hi != nullptr) {
            EXPECT_LT(k, *hi);
        }
        int hl = Check(n->left, lo, &k, nodes);
        int hr = Check(n->right, &k, hi, nodes);
        EXPECT_EQ(n->balance, hr - hl) << "at key " << k;
        EXPECT_LE(std::abs(hr - hl), 1) << "at key " << k;
        return 1 + std::max(hl, hr);
    }
    // Checks the whole tree; true when nothing failed, so loops can stop early.
    bool CheckTree() {
        int32_t nodes = 0;
        int height = Check(tree_.root, nullptr, nullptr, nodes);
        EXPECT_EQ(nodes, tree_.count);
        // The AVL bound: h < 1.4405 log2(n + 2) - 0.3277.
        EXPECT_LT(height, 1.4405 * std::log2(static_cast<double>(nodes) + 2) - 0.3277 + 1e-9);
        return !::testing::Test::HasFailure();
    }
    std::vector<int32_t> Walk(bool ascending, AVLWalkItem item) {
        std::vector<int32_t> seen;
        if (ascending) {
            WalkAscending(tree_.root, CollectKey, reinterpret_cast<REALobject>(&seen), item);
        } else {
            WalkDescending(tree_.root, CollectKey, reinterpret_cast<REALobject>(&seen), item);
        }
        return seen;
    }

    AVLTreeData tree_{};
    std::deque<Token> tokens_;
    std::map<int32_t, REALobject> keys_;
};

TEST_F(AvlCoreTest, ThreeInsertsRotateToTheMiddleKey) {
    const std::vector<std::vector<int32_t>> orders = {{1, 2, 3}, {3, 1, 2}, {3, 2, 1}, {1, 3, 2}};
    for (const auto &order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        for (int32_t k : order) ASSERT_TRUE(Insert(k));
        ASSERT_NE(tree_.root, nullptr);
        EXPECT_EQ(KeyOf(tree_.root->key), 2);
        EXPECT_EQ(KeyOf(tree_.root->value), 1002);
        ASSERT_NE(tree_.root->left, nullptr);
        ASSERT_NE(tree_.root->right, nullptr);
        EXPECT_EQ(KeyOf(tree_.root->left->key), 1);
        EXPECT_EQ(KeyOf(tree_.root->right->key), 3);
        for (const AVLNode *n : {tree_.root, tree_.root->left, tree_.root->right}) EXPECT_EQ(n->balance, 0);
        EXPECT_EQ(tree_.root->left->left, nullptr);
        EXPECT_EQ(tree_.root->right->right, nullptr);
        for (int32_t k : order) EXPECT_EQ(T(Key(k)).refs, 2);
        Clear();
    }
}

TEST_F(AvlCoreTest, LookupComparesOncePerLevelWithTheSoughtKeyFirst) {
    for (int32_t k = 1; k <= 7; ++k) Insert(k);  // a perfect tree: 4 / 2 6 / 1 3 5 7
    struct Case {
        int32_t key;
        int64_t compares;
        bool found;
    };
    const Case cases[] = {{4, 1, true}, {2, 2, true}, {7, 3, true}, {0, 3, false}, {8, 3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        gCompareCalls = 0;
        AVLNode *n = Find(c.key);
        EXPECT_EQ(gCompareCalls, c.compares);
        ASSERT_EQ(n != nullptr, c.found);
        if (n != nullptr) {
            EXPECT_EQ(KeyOf(n->key), c.key);
        }
    }
    // The sought key is the first key argument: an asymmetric answer shows which is which.
    tree_.compareProc = [](REALobject, REALobject a, REALobject b) -> int32_t {
        return KeyOf(a) == 99 && KeyOf(b) == 4 ? 0 : -1;
    };
    EXPECT_EQ(Find(99), tree_.root);
}

TEST_F(AvlCoreTest, RefusedInsertLeavesTreeAndReferencesAsTheyWere) {
    for (int32_t k : {1, 2, 3}) Insert(k);
    REALobject storedValue = tree_.root->value;
    REALobject newKey = Make(2), newValue = Make(77);
    EXPECT_FALSE(Insert(newKey, newValue));
    EXPECT_EQ(tree_.count, 3);
    EXPECT_EQ(tree_.root->value, storedValue);
    EXPECT_EQ(tree_.root->key, Key(2));
    EXPECT_EQ(T(newKey).refs, 1);
    EXPECT_EQ(T(newValue).refs, 1);
    EXPECT_TRUE(CheckTree());
}

TEST_F(AvlCoreTest, UnallocatableNodeTakesNoReference) {
    gAllocationsLeft = 0;
    REALobject key = Make(5), value = Make(6);
    EXPECT_EQ(CreateNode(key, value), nullptr);
    EXPECT_EQ(T(key).refs, 1);
    EXPECT_EQ(T(value).refs, 1);
}

TEST_F(AvlCoreTest, RemovalCases) {
    // Absent key: nothing changes.
    for (int32_t k : {2, 1, 3}) Insert(k);
    EXPECT_FALSE(Remove(4));
    EXPECT_EQ(tree_.count, 3);

    // Root of a full three-node tree: the left child's entry moves into the root record.
    AVLNode *rootRecord = tree_.root;
    REALobject oldKey = Key(2), oldValue = rootRecord->value;
    REALobject movedKey = Key(1), movedValue = rootRecord->left->value;
    gReleaseLog.clear();
    EXPECT_TRUE(Remove(2));
    EXPECT_EQ(tree_.count, 2);
    EXPECT_EQ(tree_.root, rootRecord);
    EXPECT_EQ(tree_.root->key, movedKey);
    EXPECT_EQ(tree_.root->value, movedValue);
    EXPECT_EQ(gReleaseLog, (std::vector<const void *>{oldValue, oldKey}));
    EXPECT_EQ(T(oldKey).refs, 1);
    EXPECT_EQ(T(oldValue).refs, 1);
    EXPECT_EQ(T(movedKey).refs, 2);
    EXPECT_EQ(T(movedValue).refs, 2);
    EXPECT_EQ(Walk(true, kAVLWalkKeys), (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(CheckTree());
    Clear();

    // A node with only a left child: the child takes its place and stays findable.
    for (int32_t k : {5, 3, 8, 1}) Insert(k);
    ASSERT_EQ(KeyOf(tree_.root->left->key), 3);
    AVLNode *child = tree_.root->left->left;
    EXPECT_TRUE(Remove(3));
    EXPECT_EQ(tree_.count, 3);
    EXPECT_EQ(tree_.root->left, child);
    EXPECT_EQ(Find(1), child);
    EXPECT_EQ(Find(3), nullptr);
    EXPECT_TRUE(CheckTree());
}

TEST_F(AvlCoreTest, AscendingRunStaysBalancedAtEveryStep) {
    // Removal order: the same ascending run, then the reverse, then middle-out.
    struct Case {
        const char *name;
        int order;
    };
    for (const Case &c : {Case{"ascending", 0}, Case{"descending", 1}, Case{"alternating ends", 2}}) {
        SCOPED_TRACE(c.name);
        for (int32_t k = 1; k <= 1000; ++k) {
            ASSERT_TRUE(Insert(k));
            if (!CheckTree()) return;
        }
        std::vector<int32_t> removal;
        for (int32_t i = 0; i < 1000; ++i) {
            if (c.order == 0) removal.push_back(i + 1);
            if (c.order == 1) removal.push_back(1000 - i);
            if (c.order == 2) removal.push_back(i % 2 == 0 ? 1 + i / 2 : 1000 - i / 2);
        }
        for (int32_t k : removal) {
            ASSERT_TRUE(Remove(k)) << k;
            if (!CheckTree()) return;
        }
        EXPECT_EQ(tree_.count, 0);
        EXPECT_EQ(tree_.root, nullptr);
        EXPECT_EQ(gLiveBlocks, 0);
    }
}

TEST_F(AvlCoreTest, RandomOperationsMatchAnOrderedMap) {
    for (uint32_t seed : qntest::Seeds({1u, 7u, 2024u, 90210u})) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int32_t> keyDist(0, 600);
        std::map<int32_t, REALobject> model;
        for (int step = 0; step < 8000; ++step) {
            int32_t k = keyDist(rng);
            int op = static_cast<int>(rng() % 10);
            if (op < 5) {
                REALobject value = Make(-k);
                bool expected = model.find(k) == model.end();
                ASSERT_EQ(Insert(Key(k), value), expected) << "insert " << k << " at step " << step;
                if (expected) model[k] = value;
            } else if (op < 9) {
                ASSERT_EQ(Remove(k), model.erase(k) == 1) << "remove " << k << " at step " << step;
            } else {
                AVLNode *n = Find(k);
                auto it = model.find(k);
                ASSERT_EQ(n != nullptr, it != model.end()) << "find " << k;
                if (n != nullptr) {
                    EXPECT_EQ(n->value, it->second);
                }
            }
            if (!CheckTree()) return;
        }
        std::vector<int32_t> keys;
        for (const auto &entry : model) {
            keys.push_back(entry.first);
            EXPECT_EQ(T(entry.second).refs, 2);
        }
        EXPECT_EQ(Walk(true, kAVLWalkKeys), keys);
        Clear();
    }
}

TEST_F(AvlCoreTest, AnswerOfTwoCountsAsEqual) {
    tree_.compareProc = TwoForGreater;
    ASSERT_TRUE(Insert(5));
    EXPECT_FALSE(Insert(9));  // "greater" than the root reads as equal: refused
    EXPECT_EQ(Find(9), tree_.root);
    EXPECT_TRUE(Insert(2));  // less still goes left
    EXPECT_EQ(tree_.root->left, Find(2));
    EXPECT_EQ(KeyOf(tree_.root->left->key), 2);
    EXPECT_EQ(tree_.count, 2);
    // Removal of a "greater" key removes the entry it reads as equal to.
    EXPECT_TRUE(Remove(9));
    EXPECT_EQ(tree_.count, 1);
    EXPECT_EQ(KeyOf(tree_.root->key), 2);
}

TEST_F(AvlCoreTest, WalksVisitEachEntryInOppositeOrders) {
    EXPECT_TRUE(Walk(true, kAVLWalkKeys).empty());
    EXPECT_TRUE(Walk(false, kAVLWalkValues).empty());
    for (int32_t k : {4, 9, 1, 7, 3, 8}) Insert(k);
    EXPECT_EQ(Walk(true, kAVLWalkKeys), (std::vector<int32_t>{1, 3, 4, 7, 8, 9}));
    EXPECT_EQ(Walk(false, kAVLWalkKeys), (std::vector<int32_t>{9, 8, 7, 4, 3, 1}));
    EXPECT_EQ(Walk(true, kAVLWalkValues), (std::vector<int32_t>{1001, 1003, 1004, 1007, 1008, 1009}));
    // Nil values are handed out as they are.
    Insert(Key(10), nullptr);
    EXPECT_EQ(Walk(false, kAVLWalkValues).front(), -1);
    // The walk takes no references.
    for (const Token &t : tokens_) EXPECT_LE(t.refs, 2);
}

TEST_F(AvlCoreTest, DeleteSubtreeReleasesChildrenFirstValueBeforeKey) {
    std::map<int32_t, REALobject> values;
    for (int32_t k : {1, 2, 3}) {
        values[k] = Make(1000 + k);
        Insert(Key(k), values[k]);
    }
    gReleaseLog.clear();
    Clear();
    // Root 2 with children 1 and 3: the smaller side, the larger side, then the root.
    const std::vector<const void *> expected = {values[1], Key(1), values[3], Key(3), values[2], Key(2)};
    EXPECT_EQ(gReleaseLog, expected);
}

TEST_F(AvlCoreTest, ReplacingAValueMovesTheReference) {
    Insert(1);
    AVLNode *n = Find(1);
    REALobject first = n->value;
    REALobject second = Make(55);
    ReplaceNodeValue(n, second);
    EXPECT_EQ(T(first).refs, 1);
    EXPECT_EQ(T(second).refs, 2);
    ReplaceNodeValue(n, second);  // the value already held: must survive
    EXPECT_EQ(T(second).refs, 2);
    ReplaceNodeValue(n, nullptr);
    EXPECT_EQ(T(second).refs, 1);
    EXPECT_EQ(n->value, nullptr);
}

}  // namespace
