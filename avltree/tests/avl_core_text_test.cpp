// The core's order by text: stand-in texts that count their references, made from the
// stand-in keys of avl_core_test.cpp. Every search makes the sought key's text once, each
// node makes its own text once in its life, the text travels with its key when a removal
// moves an entry, and every text made is released exactly once. The nodes come from the
// tree's own blocks, which go whenever the tree's last node does.
#include "avl_core.h"
#include "common/plugin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// A stand-in host string: the integer its key stands for, and its references.
struct Text {
    int32_t number;
    int32_t refs;
};

std::vector<std::unique_ptr<Text>> gTexts;  // every text made, in order
std::vector<std::string> gTextFaults;

void UnlockText(REALstring s) {
    if (s == nullptr) return;
    Text *t = reinterpret_cast<Text *>(s);
    if (--t->refs < 0) gTextFaults.push_back("over-release of the text of " + std::to_string(t->number));
}

// Keys are stand-in tokens whose first field is the integer they stand for.
struct Key {
    int32_t number;
    int32_t refs;
};

REALstring MakeText(REALobject key) {
    gTexts.push_back(std::make_unique<Text>(Text{reinterpret_cast<Key *>(key)->number, 1}));
    return reinterpret_cast<REALstring>(gTexts.back().get());
}

int32_t CompareTexts(REALstring a, REALstring b) {
    const int32_t x = reinterpret_cast<Text *>(a)->number, y = reinterpret_cast<Text *>(b)->number;
    return x < y ? -1 : x > y ? +1 : 0;
}

int32_t NeverCalled(REALobject, REALobject, REALobject) {
    ADD_FAILURE() << "the comparison hook was called in an order by text";
    return 0;
}

}  // namespace

UnlockStringProc EUnlockString = UnlockText;

namespace {

TEST(AvlCoreTextTest, TextsAreMadeOncePerSearchAndPerNodeAndReleasedOnce) {
    for (uint32_t seed : {7u, 1234u, 99991u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        gTexts.clear();
        gTextFaults.clear();
        AVLTreeData tree{};
        tree.compareProc = NeverCalled;
        tree.keyText = MakeText;
        tree.compareText = CompareTexts;
        std::vector<std::unique_ptr<Key>> keys;  // every key made; stored or probing
        auto newKey = [&](int32_t n) {
            keys.push_back(std::make_unique<Key>(Key{n, 1}));
            return reinterpret_cast<REALobject>(keys.back().get());
        };
        std::set<int32_t> model;
        size_t searches = 0, nodesMade = 0;
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int32_t> number(0, 120);
        std::uniform_int_distribution<int> op(0, 2);
        for (int step = 0; step < 3000; ++step) {
            const int32_t n = number(rng);
            const size_t textsBefore = gTexts.size();
            const bool empty = tree.root == nullptr;
            switch (op(rng)) {
                case 0: {  // add, as the owning class does
                    AVLNode *node = CreateTreeNode(&tree, newKey(n), nullptr);
                    ASSERT_NE(node, nullptr);
                    bool grew = false;
                    if (InsertNode(&tree, tree.root, node, grew)) {
                        ++tree.count;
                    } else {
                        DestroyTreeNode(&tree, node);
                    }
                    model.insert(n);
                    ++nodesMade;
                    if (empty) {
                        EXPECT_EQ(gTexts.size(), textsBefore) << "nothing to compare with";
                    }
                    break;
                }
                case 1: {
                    ++searches;
                    AVLNode *found = FindNode(&tree, newKey(n));
                    EXPECT_EQ(found != nullptr, model.count(n) == 1);
                    if (found != nullptr) {
                        EXPECT_EQ(reinterpret_cast<Key *>(found->key)->number, n) << "the node found holds the key";
                        ASSERT_TRUE(found->keyTextMade);
                        EXPECT_EQ(reinterpret_cast<Text *>(found->keyText)->number, n) << "its text is its key's";
                    }
                    break;
                }
                default: {
                    ++searches;
                    bool shrunk = false;
                    AVLNode *removed = nullptr;
                    if (RemoveKey(&tree, tree.root, shrunk, newKey(n), removed)) {
                        --tree.count;
                        EXPECT_EQ(reinterpret_cast<Key *>(removed->key)->number, n);
                        if (removed->keyTextMade) {
                            EXPECT_EQ(reinterpret_cast<Text *>(removed->keyText)->number, n);
                        }
                        DestroyTreeNode(&tree, removed);
                    }
                    EXPECT_EQ(model.erase(n) == 1, removed != nullptr);
                    break;
                }
            }
            // The sought key's text is the one text a search makes for itself, and it
            // is dropped when the search ends: only nodes hold texts between calls.
            int32_t held = 0;
            for (const auto &t : gTexts) held += t->refs;
            int32_t nodesWithText = 0;
            std::vector<AVLNode *> stack;
            if (tree.root != nullptr) stack.push_back(tree.root);
            while (!stack.empty()) {
                AVLNode *node = stack.back();
                stack.pop_back();
                if (node->keyTextMade) {
                    ++nodesWithText;
                    EXPECT_EQ(reinterpret_cast<Text *>(node->keyText)->number,
                              reinterpret_cast<Key *>(node->key)->number)
                        << "a text stays with its key";
                }
                if (node->left != nullptr) stack.push_back(node->left);
                if (node->right != nullptr) stack.push_back(node->right);
            }
            ASSERT_EQ(held, nodesWithText) << "step " << step;
            ASSERT_EQ(tree.count, static_cast<int32_t>(model.size()));
            ASSERT_EQ(tree.liveNodes, tree.count);
            if (tree.count == 0) {
                ASSERT_EQ(tree.blocks, nullptr) << "an empty tree keeps no blocks";
            }
        }
        // At most one text per search and one per node ever made: never one per level.
        EXPECT_LE(gTexts.size(), searches + nodesMade);
        DeleteTreeSubtree(&tree, tree.root);
        EXPECT_EQ(tree.liveNodes, 0);
        EXPECT_EQ(tree.blocks, nullptr);
        EXPECT_EQ(tree.freeNodes, nullptr);
        for (const auto &t : gTexts) EXPECT_EQ(t->refs, 0) << "text of " << t->number;
        EXPECT_TRUE(gTextFaults.empty()) << gTextFaults.front();
        for (const auto &k : keys) EXPECT_EQ(k->refs, 1) << "key " << k->number << " back at its own reference";
    }
}

}  // namespace
