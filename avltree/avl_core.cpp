// avl_core.cpp - insertion, removal, lookup and walks of the AVL tree.
//
// Classic AVL: a balance of -1, 0 or +1 in every node, recursive insertion and removal
// that report a height change back up the path, single and double rotations, and
// removal of an inner node by moving its in-order predecessor's entry into it.
#include "avltree/avl_core.h"

#include "common/call_out.h"
#include "common/plugin.h"

#include <assert.h>
#include <new>

namespace {

// The only two places where the tree takes or drops a reference on a stored key or
// value; every path (create, overwrite, removal, clear, refused insertion) goes here.
inline void HoldRef(REALobject handle) { ELockObject(handle); }
inline void DropRef(REALobject handle) { EUnlockObject(handle); }

// Value first, then key: the order in which an entry's references go.
void ReleaseEntry(AVLNode *node) {
    DropRef(node->value);
    DropRef(node->key);
}

// The key a search looks for, inserts or removes: with an order by text, its text is
// made on first need and kept for the rest of the search. An insertion's probe is the new
// node, which keeps the text it makes.
struct Probe {
    REALobject key;
    AVLNode *node;    // inserting: the node being placed
    REALstring text;  // otherwise: the key's text, once made; the probe holds it
    bool textMade;
    bool integerRead;
    int32_t integer;  // otherwise: the key's integer value, once read
};

Probe KeyProbe(REALobject key) { return Probe{key, nullptr, nullptr, false, false, 0}; }
Probe NodeProbe(AVLNode *node) { return Probe{node->key, node, nullptr, false, false, 0}; }

void DropProbe(Probe &probe) {
    if (probe.textMade && probe.text != nullptr) EUnlockString(probe.text);
    probe.textMade = false;
    probe.text = nullptr;
}

// A node keeps its key's text or its integer value, in one place (a tree orders by one of
// them; a constructor method run again may switch). A text it holds stays until the entry
// goes, as texts always have: a node holding one reads its integer value at every compare.
REALstring NodeText(AVLTreeData *tree, AVLNode *node) {
    if (!node->keyTextMade) {
        node->keyText = tree->keyText(node->key);
        node->keyTextMade = true;
        node->keyIntegerRead = false;
    }
    return node->keyText;
}

REALstring ProbeText(AVLTreeData *tree, Probe &probe) {
    if (probe.node != nullptr) return NodeText(tree, probe.node);
    if (!probe.textMade) {
        probe.text = tree->keyText(probe.key);
        probe.textMade = true;
    }
    return probe.text;
}

int32_t NodeInteger(AVLTreeData *tree, AVLNode *node) {
    if (node->keyTextMade) return tree->keyInteger(node->key);
    if (!node->keyIntegerRead) {
        node->keyInteger = tree->keyInteger(node->key);
        node->keyIntegerRead = true;
    }
    return node->keyInteger;
}

int32_t ProbeInteger(AVLTreeData *tree, Probe &probe) {
    if (probe.node != nullptr) return NodeInteger(tree, probe.node);
    if (!probe.integerRead) {
        probe.integer = tree->keyInteger(probe.key);
        probe.integerRead = true;
    }
    return probe.integer;
}

// The probe's key against the node's: by integer value or by text when the order is by text (the probe's
// text is made before the node's), else through the comparison hook. An application
// comparer may replace the tree's comparer from inside its Compare, dropping the tree's
// reference on itself: it keeps one of the call's own until it returns.
inline int32_t Compare(AVLTreeData *tree, Probe &probe, AVLNode *node) {
    if (tree->keyInteger != nullptr) {
        const int32_t a = ProbeInteger(tree, probe);
        const int32_t b = NodeInteger(tree, node);
        return a < b ? -1 : (a > b ? +1 : 0);
    }
    if (tree->keyText != nullptr) {
        REALstring a = ProbeText(tree, probe);
        REALstring b = NodeText(tree, node);
        return tree->compareText(a, b);
    }
    assert(tree->compareProc != nullptr && "tree has no compare procedure");
    REALobject context = tree->comparer;
    if (context == nullptr) return tree->compareProc(nullptr, probe.key, node->key);
    QnHold holdComparer(context, HoldRef, DropRef);
    return tree->compareProc(context, probe.key, node->key);
}

// The receiver may replace the value it is handed (an Item assignment) while it still
// uses it, so each value is held for the length of its call. A key needs no hold: while
// the walk runs the owning class refuses every removal, an assignment keeps the stored
// key, and the tree itself is held, so nothing can let a stored key go.
inline void Visit(AVLVisitProc visit, REALobject context, REALobject item, AVLWalkItem kind) {
    if (item == nullptr || kind == kAVLWalkKeys) {
        visit(context, item);
        return;
    }
    QnHold holdItem(item, HoldRef, DropRef);
    visit(context, item);
}

// ---- Rebalancing after an insertion made one side taller ----------------------------
// link holds a, whose left side grew while a already leaned left.
void RebalanceLeftGrowth(AVLNode *&link) {
    AVLNode *a = link;
    AVLNode *b = a->left;
    if (b->balance == -1) {
        a->left = b->right;
        b->right = a;
        a->balance = 0;
        link = b;
    } else {
        AVLNode *d = b->right;
        b->right = d->left;
        d->left = b;
        a->left = d->right;
        d->right = a;
        a->balance = d->balance == -1 ? +1 : 0;
        b->balance = d->balance == +1 ? -1 : 0;
        link = d;
    }
    link->balance = 0;
}

// Mirror image: a's right side grew while a already leaned right.
void RebalanceRightGrowth(AVLNode *&link) {
    AVLNode *a = link;
    AVLNode *b = a->right;
    if (b->balance == +1) {
        a->right = b->left;
        b->left = a;
        a->balance = 0;
        link = b;
    } else {
        AVLNode *d = b->left;
        b->left = d->right;
        d->right = b;
        a->right = d->left;
        d->left = a;
        a->balance = d->balance == +1 ? -1 : 0;
        b->balance = d->balance == -1 ? +1 : 0;
        link = d;
    }
    link->balance = 0;
}

// ---- Rebalancing after a removal made one side shorter ------------------------------
// link holds a, whose left subtree just lost one level. shrunk stays true while the
// subtree at link is itself one level lower than before.
void RebalanceLeftShrunk(AVLNode *&link, bool &shrunk) {
    AVLNode *a = link;
    if (a->balance == -1) {
        a->balance = 0;
        return;
    }
    if (a->balance == 0) {
        a->balance = +1;
        shrunk = false;
        return;
    }
    AVLNode *b = a->right;
    if (b->balance != -1) {
        a->right = b->left;
        b->left = a;
        if (b->balance == 0) {
            a->balance = +1;
            b->balance = -1;
            shrunk = false;
        } else {
            a->balance = 0;
            b->balance = 0;
        }
        link = b;
    } else {
        AVLNode *d = b->left;
        b->left = d->right;
        d->right = b;
        a->right = d->left;
        d->left = a;
        b->balance = d->balance == -1 ? +1 : 0;
        a->balance = d->balance == +1 ? -1 : 0;
        d->balance = 0;
        link = d;
    }
}

// Mirror image: a's right subtree just lost one level.
void RebalanceRightShrunk(AVLNode *&link, bool &shrunk) {
    AVLNode *a = link;
    if (a->balance == +1) {
        a->balance = 0;
        return;
    }
    if (a->balance == 0) {
        a->balance = -1;
        shrunk = false;
        return;
    }
    AVLNode *b = a->left;
    if (b->balance != +1) {
        a->left = b->right;
        b->right = a;
        if (b->balance == 0) {
            a->balance = -1;
            b->balance = +1;
            shrunk = false;
        } else {
            a->balance = 0;
            b->balance = 0;
        }
        link = b;
    } else {
        AVLNode *d = b->right;
        b->right = d->left;
        d->left = b;
        a->left = d->right;
        d->right = a;
        b->balance = d->balance == +1 ? -1 : 0;
        a->balance = d->balance == -1 ? +1 : 0;
        d->balance = 0;
        link = d;
    }
}

// std::swap without <utility>: a module needs no C++ library header (the macOS bundles are
// built without an SDK).
template <typename T>
void Exchange(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

// Moves the in-order predecessor's entry into q. link starts as q's left link and
// follows right links down to the predecessor r; r's references pass to q unchanged.
// r's record leaves the tree carrying q's old entry, and is handed back as the removed
// node.
AVLNode *TakePredecessor(AVLNode *q, AVLNode *&link, bool &shrunk) {
    AVLNode *r = link;
    if (r->right != nullptr) {
        AVLNode *removed = TakePredecessor(q, r->right, shrunk);
        if (shrunk) RebalanceRightShrunk(link, shrunk);
        return removed;
    }
    Exchange(q->key, r->key);
    Exchange(q->value, r->value);
    Exchange(q->keyTextMade, r->keyTextMade);
    Exchange(q->keyIntegerRead, r->keyIntegerRead);
    if (q->keyTextMade || r->keyTextMade || !(q->keyIntegerRead || r->keyIntegerRead)) {
        Exchange(q->keyText, r->keyText);
    } else {
        Exchange(q->keyInteger, r->keyInteger);
    }
    link = r->left;
    shrunk = true;
    return r;
}

}  // namespace

AVLNode::~AVLNode() {
    ReleaseEntry(this);
    if (keyTextMade && keyText != nullptr) EUnlockString(keyText);
}

AVLNode *CreateNode(REALobject key, REALobject value) {
    void *block = QnAlloc(sizeof(AVLNode));
    if (block == nullptr) return nullptr;
    AVLNode *node = new (block) AVLNode;
    node->balance = 0;
    node->keyTextMade = false;
    node->keyIntegerRead = false;
    node->value = value;
    node->key = key;
    node->right = nullptr;
    node->left = nullptr;
    node->keyText = nullptr;
    HoldRef(value);
    HoldRef(key);
    return node;
}

void DestroyNode(AVLNode *node) {
    node->~AVLNode();
    QnFree(node);
}

namespace {

constexpr int32_t kFirstBlockNodes = 8;
constexpr int32_t kLargestBlockNodes = 4096;
static_assert(sizeof(AVLNodeBlock) % alignof(AVLNode) == 0, "nodes follow the block header aligned");

void *TakeNodeSlot(AVLTreeData *tree) {
    if (tree->freeNodes != nullptr) {
        AVLNode *node = tree->freeNodes;
        tree->freeNodes = node->right;
        return node;
    }
    AVLNodeBlock *block = tree->blocks;
    if (block == nullptr || block->used == block->capacity) {
        int32_t capacity = block == nullptr ? kFirstBlockNodes : block->capacity * 2;
        if (capacity > kLargestBlockNodes) capacity = kLargestBlockNodes;
        void *memory = QnAlloc(sizeof(AVLNodeBlock) + static_cast<size_t>(capacity) * sizeof(AVLNode));
        if (memory == nullptr) return nullptr;
        block = static_cast<AVLNodeBlock *>(memory);
        block->next = tree->blocks;
        block->capacity = capacity;
        block->used = 0;
        tree->blocks = block;
    }
    return &block->nodes()[block->used++];
}

void ReleaseNodeBlocks(AVLTreeData *tree) {
    AVLNodeBlock *block = tree->blocks;
    tree->blocks = nullptr;
    tree->freeNodes = nullptr;
    while (block != nullptr) {
        AVLNodeBlock *next = block->next;
        QnFree(block);
        block = next;
    }
}

}  // namespace

AVLNode *CreateTreeNode(AVLTreeData *tree, REALobject key, REALobject value) {
    void *slot = TakeNodeSlot(tree);
    if (slot == nullptr) return nullptr;
    ++tree->liveNodes;
    AVLNode *node = new (slot) AVLNode;
    node->balance = 0;
    node->keyTextMade = false;
    node->keyIntegerRead = false;
    node->value = value;
    node->key = key;
    node->right = nullptr;
    node->left = nullptr;
    node->keyText = nullptr;
    HoldRef(value);
    HoldRef(key);
    return node;
}

void DestroyTreeNode(AVLTreeData *tree, AVLNode *node) {
    const REALobject value = node->value, key = node->key;
    const REALstring text = node->keyTextMade ? node->keyText : nullptr;
    node->right = tree->freeNodes;
    tree->freeNodes = node;
    if (--tree->liveNodes == 0) ReleaseNodeBlocks(tree);
    // Last, in the order every entry's references go: value, key, then the key's text.
    DropRef(value);
    DropRef(key);
    if (text != nullptr) EUnlockString(text);
}

void DeleteTreeSubtree(AVLTreeData *tree, AVLNode *node) {
    if (node == nullptr) return;
    DeleteTreeSubtree(tree, node->left);
    DeleteTreeSubtree(tree, node->right);
    DestroyTreeNode(tree, node);
}

AVLNode *FindNode(AVLTreeData *tree, REALobject key) {
    Probe probe = KeyProbe(key);
    AVLNode *node = tree->root;
    while (node != nullptr) {
        int32_t c = Compare(tree, probe, node);
        if (c == -1) {
            node = node->left;
        } else if (c == +1) {
            node = node->right;
        } else {
            break;
        }
    }
    DropProbe(probe);
    return node;
}

namespace {

bool InsertAt(AVLTreeData *tree, AVLNode *&link, Probe &probe, bool &grew) {
    AVLNode *node = probe.node;
    if (link == nullptr) {
        link = node;
        node->balance = 0;
        grew = true;
        return true;
    }
    AVLNode *a = link;
    int32_t c = Compare(tree, probe, a);
    if (c == -1) {
        bool linked = InsertAt(tree, a->left, probe, grew);
        if (!linked || !grew) return linked;
        if (a->balance == -1) {
            RebalanceLeftGrowth(link);
            grew = false;
        } else if (a->balance == 0) {
            a->balance = -1;
        } else {
            a->balance = 0;
            grew = false;
        }
        return true;
    }
    if (c == +1) {
        bool linked = InsertAt(tree, a->right, probe, grew);
        if (!linked || !grew) return linked;
        if (a->balance == -1) {
            a->balance = 0;
            grew = false;
        } else if (a->balance == 0) {
            a->balance = +1;
        } else {
            RebalanceRightGrowth(link);
            grew = false;
        }
        return true;
    }
    return false;  // an equal key is stored: insertion never replaces a value
}

bool RemoveAt(AVLTreeData *tree, AVLNode *&link, bool &shrunk, Probe &probe, AVLNode *&removed) {
    AVLNode *q = link;
    if (q == nullptr) return false;
    int32_t c = Compare(tree, probe, q);
    if (c == -1) {
        if (!RemoveAt(tree, q->left, shrunk, probe, removed)) return false;
        if (shrunk) RebalanceLeftShrunk(link, shrunk);
        return true;
    }
    if (c == +1) {
        if (!RemoveAt(tree, q->right, shrunk, probe, removed)) return false;
        if (shrunk) RebalanceRightShrunk(link, shrunk);
        return true;
    }
    if (q->left == nullptr) {
        link = q->right;
        shrunk = true;
        removed = q;
    } else if (q->right == nullptr) {
        link = q->left;
        shrunk = true;
        removed = q;
    } else {
        removed = TakePredecessor(q, q->left, shrunk);
        if (shrunk) RebalanceLeftShrunk(link, shrunk);
    }
    removed->left = nullptr;
    removed->right = nullptr;
    return true;
}

}  // namespace

bool InsertNode(AVLTreeData *tree, AVLNode *&link, AVLNode *node, bool &grew) {
    Probe probe = NodeProbe(node);
    return InsertAt(tree, link, probe, grew);
}

bool RemoveKey(AVLTreeData *tree, AVLNode *&link, bool &shrunk, REALobject key, AVLNode *&removed) {
    Probe probe = KeyProbe(key);
    const bool found = RemoveAt(tree, link, shrunk, probe, removed);
    DropProbe(probe);
    return found;
}

void WalkAscending(AVLNode *node, AVLVisitProc visit, REALobject context, AVLWalkItem item) {
    while (node != nullptr) {
        WalkAscending(node->left, visit, context, item);
        Visit(visit, context, item == kAVLWalkKeys ? node->key : node->value, item);
        node = node->right;
    }
}

void WalkDescending(AVLNode *node, AVLVisitProc visit, REALobject context, AVLWalkItem item) {
    while (node != nullptr) {
        WalkDescending(node->right, visit, context, item);
        Visit(visit, context, item == kAVLWalkKeys ? node->key : node->value, item);
        node = node->left;
    }
}

void DeleteSubtree(AVLNode *node) {
    if (node == nullptr) return;
    DeleteSubtree(node->left);
    DeleteSubtree(node->right);
    DestroyNode(node);
}

void ReplaceNodeValue(AVLNode *node, REALobject value) {
    REALobject old = node->value;
    HoldRef(value);
    node->value = value;
    DropRef(old);
}
