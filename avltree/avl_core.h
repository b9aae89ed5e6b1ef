// avl_core.h - the height-balanced tree behind AVLTree: nodes pairing a variant key with
// an object value, kept in the order of a comparison hook the owning class supplies.
//
// The core holds one host reference on every key and value it stores and drops it when
// the entry leaves the tree. It knows nothing of how keys compare beyond the hook's
// answer: exactly -1 (less), exactly +1 (greater), anything else equal. In every search
// the key being looked for, inserted or removed is the hook's first key argument.
//
// Needs from its surroundings only ELockObject / EUnlockObject, EUnlockString and QnAlloc /
// QnFree (plugin.h), so a test can compile it with stand-ins for those.
#ifndef QN_AVL_CORE_H
#define QN_AVL_CORE_H

#include "common/compare_proc.h"
#include "common/host_contract.h"

#include <stdint.h>

// The comparison hook is a CompareProc (common/compare_proc.h): its first argument is the
// tree's comparer field (nil for the built-in comparers); a is the key being looked for, b
// the stored key.

// An order by the keys' text (the string order) compares texts, not keys: each node keeps
// its key's text, made the first time the node is compared, and a search makes the text
// of the key it looks for once. So a search asks the host for one text, not two per level.
// keyText returns a new host string owned by the caller (nil for the empty string);
// compareText answers as the comparison hook does.
typedef REALstring (*AVLKeyTextProc)(REALobject key);
typedef int32_t (*AVLTextCompareProc)(REALstring a, REALstring b);

// An order by the keys' integer values reads them the same way: each node keeps its key's
// value, read the first time the node is compared, and a search reads the value of the key
// it looks for once; two values then compare as signed 32-bit integers.
typedef int32_t (*AVLKeyIntegerProc)(REALobject key);

// Called once per entry by the walks, with the walk's context and the entry's key or
// value; the same shape as an addable container's "Add(item as ...)" entry.
typedef void (*AVLVisitProc)(REALobject context, REALobject item);

// Which half of each entry a walk hands to its visit procedure.
enum AVLWalkItem { kAVLWalkKeys, kAVLWalkValues };

// One entry. Owned by exactly one link: the tree's root or a parent's left or right.
class AVLNode {
public:
    int32_t balance;      // height(right) - height(left): -1, 0 or +1
    bool keyTextMade;     // keyText holds the key's text (made on the node's first text compare)
    bool keyIntegerRead;  // keyInteger holds the key's value (read on the node's first integer compare)
    REALobject value;     // one reference held; may be nil
    REALobject key;       // one reference held; a host variant (may be nil)
    AVLNode *right;       // keys that compare greater
    AVLNode *left;        // keys that compare less
    // A tree orders by text or by integer value, never both, so a node keeps one of them.
    union {
        REALstring keyText;  // the key's text once made; one reference held (nil: empty text)
        int32_t keyInteger;  // the key's integer value once read
    };

    // Releases the value, then the key, then the key's text. Leaves the children alone: whoever destroys a
    // node has unlinked it already or is destroying the children as well.
    ~AVLNode();
};

// A block of nodes owned by one tree (see CreateTreeNode); the nodes follow the header.
struct AVLNodeBlock {
    AVLNodeBlock *next;  // the tree's previous block
    int32_t capacity;    // nodes the block has room for
    int32_t used;        // nodes handed out from it so far (freed ones go to the free list)
    AVLNode *nodes() { return reinterpret_cast<AVLNode *>(this + 1); }
};

// The tree record, used directly as the instance data of an AVLTree.
struct AVLTreeData {
    AVLNode *root;         // null when empty
    int32_t count;         // entries in the tree, never negative
    AVLNode *pendingNode;  // the node an insertion is placing; disposed of on refusal
    REALobject comparer;   // hook context; one reference held when not nil
    CompareProc compareProc;
    int32_t callOutDepth;            // > 0 while a search, insertion, removal or walk of this
                                     // tree runs code that may call back into it (the owning
                                     // class refuses changes then); the core never reads it
    AVLKeyTextProc keyText;          // set: keys compare by their text through compareText, and
    AVLTextCompareProc compareText;  // comparer and compareProc are not called
    AVLKeyIntegerProc keyInteger;    // set: keys compare by their integer values (keyText is nil)
    AVLNodeBlock *blocks;            // the blocks CreateTreeNode takes nodes from; newest first
    AVLNode *freeNodes;              // destroyed nodes to reuse, linked through right
    int32_t liveNodes;               // nodes taken and not yet destroyed
};

// A new node holding one reference on value, then one on key; balance 0, no children.
// nullptr when the node cannot be allocated, in which case no reference is taken.
AVLNode *CreateNode(REALobject key, REALobject value);

// Releases the node's value and key and frees the node record.
void DestroyNode(AVLNode *node);

// The same, with the node record taken from (and given back to) the tree's own blocks:
// a tree's nodes then lie together in memory, however the host's allocations (a key's
// text is made between two insertions) interleave with them, so searches and walks
// touch a dense array. The blocks grow in size and go when the tree's last node does.
// DestroyTreeNode gives the record back before it releases the value, the key and the
// key's text, so code those releases run may use the tree, or let it go, freely.
AVLNode *CreateTreeNode(AVLTreeData *tree, REALobject key, REALobject value);
void DestroyTreeNode(AVLTreeData *tree, AVLNode *node);
// DeleteSubtree for nodes of CreateTreeNode. The caller keeps the tree alive meanwhile.
void DeleteTreeSubtree(AVLTreeData *tree, AVLNode *node);

// The node whose key compares equal to key, or nullptr. One compare call per level.
AVLNode *FindNode(AVLTreeData *tree, REALobject key);

// Links node into the subtree at link, rebalancing on the way back. grew must be false
// on entry. false when a key comparing equal is present: nothing on the path changes
// and the caller still owns node.
bool InsertNode(AVLTreeData *tree, AVLNode *&link, AVLNode *node, bool &grew);

// Unlinks the entry whose key compares equal to key from the subtree at link and hands
// it back in `removed`: a node record out of the tree that still holds the entry's key
// and value references. The caller destroys it (DestroyNode) once the tree is in order
// again, since dropping those references may run application code that uses the tree.
// Exactly one node record leaves the tree; no other entry's references change. shrunk
// must be false on entry. false (nothing changed, removed untouched) when no stored key
// compares equal.
bool RemoveKey(AVLTreeData *tree, AVLNode *&link, bool &shrunk, REALobject key, AVLNode *&removed);

// In-order walks; the recursion goes down one side only, so its depth is the height.
// Each value handed to visit is held for the length of that call (the receiver may
// replace it while it uses it); keys are handed as stored, and nothing is copied. The
// owning class keeps stored keys in place while a walk runs.
void WalkAscending(AVLNode *node, AVLVisitProc visit, REALobject context, AVLWalkItem item);
void WalkDescending(AVLNode *node, AVLVisitProc visit, REALobject context, AVLWalkItem item);

// Destroys every node of the subtree: children first, the smaller keys' side first.
void DeleteSubtree(AVLNode *node);

// Stores value in node in place of the one it holds: the new value gains its reference
// before the old one loses its own, so storing the value already held is harmless.
void ReplaceNodeValue(AVLNode *node, REALobject value);

#endif  // QN_AVL_CORE_H
