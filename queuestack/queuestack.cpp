// QnQueueStack - singly linked first-in-first-out and last-in-first-out containers of
// host objects and variants: ObjectStack, VariantStack, ObjectQueue, VariantQueue.
//
// A variant travels as an object handle, so each pair (queue, stack) shares one set of
// method functions, one instance record and one class constructor and destructor. The
// functions reach the record through the first class of the pair; the host gives every
// class the same instance data place.
//
// Ownership: a node holds one reference on its item, taken in NewNode and dropped in
// FreeNode (by Pop or the class destructor), nowhere else. Items handed back to the host carry one
// reference of their own.
#include "common/call_out.h"
#include "common/plugin.h"

#include <assert.h>

namespace {

// ---- Nodes ------------------------------------------------------------------------------

struct ObjectNode {
    REALobject item;   // the stored item (nil allowed); one reference held by the node
    ObjectNode *next;  // queue: toward the back; stack: toward the bottom; null at the end
};

// Nodes come from blocks the instance owns, not one heap call each: a block is as large as
// all the blocks before it together (8 nodes at first, at most 4096), a popped node is kept
// for the next push, and the blocks go back together when the last item goes. Memory held
// is then at most about twice the most items held since the container was last empty.
struct NodeBlock {
    NodeBlock *next;   // the instance's previous block
    int32_t capacity;  // nodes the block has room for
    int32_t used;      // nodes handed out from it so far (popped ones go to the free list)
    ObjectNode *nodes() { return reinterpret_cast<ObjectNode *>(this + 1); }
};
static_assert(sizeof(NodeBlock) % alignof(ObjectNode) == 0, "nodes follow the block header aligned");

struct NodePool {
    NodeBlock *blocks;      // newest first
    ObjectNode *freeNodes;  // popped nodes to reuse, linked through next
    int32_t liveNodes;      // nodes holding an item
    int32_t capacity;       // nodes of every block together
};

constexpr int32_t kFirstBlockNodes = 8;
constexpr int32_t kLargestBlockNodes = 4096;

void ResetPool(NodePool &pool) {
    pool.blocks = nullptr;
    pool.freeNodes = nullptr;
    pool.liveNodes = 0;
    pool.capacity = 0;
}

ObjectNode *TakeNode(NodePool &pool) {
    if (pool.freeNodes != nullptr) {
        ObjectNode *node = pool.freeNodes;
        pool.freeNodes = node->next;
        return node;
    }
    NodeBlock *block = pool.blocks;
    if (block == nullptr || block->used == block->capacity) {
        int32_t capacity = pool.capacity < kFirstBlockNodes ? kFirstBlockNodes : pool.capacity;
        if (capacity > kLargestBlockNodes) capacity = kLargestBlockNodes;
        void *memory = QnAlloc(sizeof(NodeBlock) + static_cast<size_t>(capacity) * sizeof(ObjectNode));
        if (memory == nullptr) return nullptr;
        block = static_cast<NodeBlock *>(memory);
        block->next = pool.blocks;
        block->capacity = capacity;
        block->used = 0;
        pool.blocks = block;
        pool.capacity += capacity;
    }
    return &block->nodes()[block->used++];
}

// A node holding `item` with one reference on it, or nullptr (no reference taken) when
// no node can be had.
ObjectNode *NewNode(NodePool &pool, REALobject item, ObjectNode *next) {
    ObjectNode *node = TakeNode(pool);
    if (node == nullptr) return nullptr;
    ++pool.liveNodes;
    ELockObject(item);
    node->item = item;
    node->next = next;
    return node;
}

// Gives the node back, then drops its reference on its item: the release may run
// application code that pushes onto this container again, which then finds the pool in
// order (and may even take this node).
void FreeNode(NodePool &pool, ObjectNode *node) {
    const REALobject item = node->item;
    node->next = pool.freeNodes;
    pool.freeNodes = node;
    if (--pool.liveNodes == 0) {
        NodeBlock *block = pool.blocks;
        ResetPool(pool);
        while (block != nullptr) {
            NodeBlock *next = block->next;
            QnFree(block);
            block = next;
        }
    }
    EUnlockObject(item);
}

// The item with one reference taken for the caller; nil for a null node.
REALobject ItemForCaller(const ObjectNode *node) {
    if (node == nullptr) return nullptr;
    ELockObject(node->item);
    return node->item;
}

// Feeds every object an IIterator yields to `push`, in the order yielded, taking at most
// `limit` objects (-1: no limit). Nil or an iterator lacking HasNext or GetNext adds
// nothing. GetNext hands over one reference, dropped here once the item is stored (the
// container keeps its own). A push that fails (no memory for the node) ends the walk: the
// items before it stay, nothing after it is asked for, so the container never holds a run
// with a hole in it.
// The host holds no reference on the arguments, and the iterator's code may drop the
// caller's last one on the iterator (called again) or on the container (still being
// filled): the walk holds both, and lets the container go last.
typedef RBBoolean (*HasNextProc)(REALobject iter);
typedef REALobject (*GetNextProc)(REALobject iter);
typedef bool (*PushNodeProc)(REALobject instance, REALobject item);

void AddFromIterator(REALobject instance, REALobject iter, PushNodeProc push, int64_t limit) {
    HasNextProc hasNext = QnLoadObjectMethod<HasNextProc>(iter, "HasNext() as Boolean");
    GetNextProc getNext = QnLoadObjectMethod<GetNextProc>(iter, "GetNext() as Object");
    if (hasNext == nullptr || getNext == nullptr) return;
    QnHold holdInstance(instance);
    QnHold holdIter(iter);
    while (limit != 0 && QN_BOOL(hasNext(iter))) {
        REALobject item = getNext(iter);
        bool stored = push(instance, item);
        EUnlockObject(item);
        if (!stored) return;
        if (limit > 0) --limit;
    }
}

// The instance record of a queue or a stack.
template <typename Data>
Data *DataOf(REALobject instance);

// ---- ObjectQueue and VariantQueue ---------------------------------------------------------

struct ObjectQueueData {
    ObjectNode *head;    // front node (oldest item); null exactly when count is 0
    ObjectNode *tail;    // back node (newest item); null exactly when count is 0
    ObjectNode *cursor;  // node the next GetNext returns; null when the walk has run out
    int32_t count;       // queued items; the Size property
    NodePool pool;       // where the nodes come from
};

extern REALclassDefinition ObjectQueueClass;

template <>
ObjectQueueData *DataOf<ObjectQueueData>(REALobject instance) {
    return QnInstanceData<ObjectQueueData>(instance, &ObjectQueueClass);
}

// Appends `item` at the back. A push onto an empty queue puts the cursor on the new
// item; otherwise the cursor stays, so a walk that has run out does not see it until
// MoveFirst. False, with the queue unchanged and no reference taken, when the node
// cannot be allocated or the count would overflow.
bool QueuePushNode(REALobject instance, REALobject item) {
    ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
    if (me->count == INT32_MAX) return false;
    ObjectNode *node = NewNode(me->pool, item, nullptr);
    if (node == nullptr) return false;
    if (me->tail != nullptr) me->tail->next = node;
    me->tail = node;
    me->count++;
    if (me->head == nullptr) {
        me->head = node;
        me->cursor = node;
    }
    return true;
}

void ObjectQueueConstructor(REALobject instance) {
    ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
    me->head = nullptr;
    me->tail = nullptr;
    me->cursor = nullptr;
    me->count = 0;
    ResetPool(me->pool);
}

// Releases the items front to back.
void ObjectQueueDestructor(REALobject instance) {
    ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
    ObjectNode *node = me->head;
    while (node != nullptr) {
        ObjectNode *next = node->next;
        FreeNode(me->pool, node);
        node = next;
    }
    ObjectQueueConstructor(instance);
}

// Push(item), Add(item): see QueuePushNode; a failed push is silent.
void ObjectQueuePush(REALobject instance, REALobject item) { QueuePushNode(instance, item); }

// Front() / Back(): the oldest / newest item with one reference for the caller; nil
// when the queue is empty.
REALobject ObjectQueueFront(REALobject instance) { return ItemForCaller(DataOf<ObjectQueueData>(instance)->head); }
REALobject ObjectQueueBack(REALobject instance) { return ItemForCaller(DataOf<ObjectQueueData>(instance)->tail); }

// Pop(): drops the front item; nothing when empty. A cursor on the front node moves to
// the next one.
void ObjectQueuePop(REALobject instance) {
    ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
    if (me->count == 0) return;
    ObjectNode *front = me->head;
    assert(front != nullptr && "queue: count above 0 without a head");
    if (me->cursor == front) me->cursor = front->next;
    me->head = front->next;
    me->count--;
    if (me->head == nullptr) me->tail = nullptr;
    assert((me->head == nullptr) == (me->count == 0) && "queue: head and count disagree");
    FreeNode(me->pool, front);
}

RBBoolean ObjectQueueHasNext(REALobject instance) {
    ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
    return me->count != 0 && me->cursor != nullptr ? 1 : 0;
}

// GetNext(): the cursor's item with one reference for the caller, moving the cursor
// toward the back; nil when the walk has run out.
REALobject ObjectQueueNext(REALobject instance) {
    ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
    ObjectNode *node = me->cursor;
    if (node == nullptr) return nullptr;
    me->cursor = node->next;
    return ItemForCaller(node);
}

// PeekNext(): as GetNext, without moving the cursor.
REALobject ObjectQueuePeekNext(REALobject instance) { return ItemForCaller(DataOf<ObjectQueueData>(instance)->cursor); }

void ObjectQueueMoveFirst(REALobject instance) {
    ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
    me->cursor = me->head;
}

// AddItems(iter): pushes what iter yields, in order, behind the existing items. A walk
// over the queue itself would never run out (each push lands behind its cursor), so it
// takes, once, the items from its cursor to the back as they stood when the call began.
void ObjectQueueAddItems(REALobject instance, REALobject iter) {
    int64_t limit = -1;
    if (iter == instance) {
        limit = 0;
        const ObjectQueueData *me = DataOf<ObjectQueueData>(instance);
        for (const ObjectNode *node = me->cursor; node != nullptr; node = node->next) ++limit;
    }
    AddFromIterator(instance, iter, QueuePushNode, limit);
}

int32_t ObjectQueueGetSize(REALobject instance, int32_t /*param*/) { return DataOf<ObjectQueueData>(instance)->count; }

// ---- ObjectStack and VariantStack ---------------------------------------------------------

struct ObjectStackData {
    ObjectNode *head;    // top node (newest item); null exactly when count is 0
    int32_t count;       // stacked items; the Size property
    ObjectNode *cursor;  // node the next GetNext returns; null when the walk has run out
    NodePool pool;       // where the nodes come from
};

extern REALclassDefinition ObjectStackClass;

template <>
ObjectStackData *DataOf<ObjectStackData>(REALobject instance) {
    return QnInstanceData<ObjectStackData>(instance, &ObjectStackClass);
}

// Puts `item` on top. A cursor on the top item (or a null cursor on an empty stack)
// moves onto the new item, so the walk visits it next; a cursor further down, or run
// out on a non-empty stack, stays. False, with the stack unchanged and no reference
// taken, when the node cannot be allocated or the count would overflow.
bool StackPushNode(REALobject instance, REALobject item) {
    ObjectStackData *me = DataOf<ObjectStackData>(instance);
    if (me->count == INT32_MAX) return false;
    ObjectNode *node = NewNode(me->pool, item, me->head);
    if (node == nullptr) return false;
    if (me->cursor == me->head) me->cursor = node;
    me->count++;
    me->head = node;
    return true;
}

void ObjectStackConstructor(REALobject instance) {
    ObjectStackData *me = DataOf<ObjectStackData>(instance);
    me->head = nullptr;
    me->count = 0;
    me->cursor = nullptr;
    ResetPool(me->pool);
}

// Releases the items top to bottom.
void ObjectStackDestructor(REALobject instance) {
    ObjectStackData *me = DataOf<ObjectStackData>(instance);
    while (me->count > 0) {
        ObjectNode *top = me->head;
        assert(top != nullptr && "stack: count above 0 without a head");
        me->head = top->next;
        me->count--;
        FreeNode(me->pool, top);
    }
    ObjectStackConstructor(instance);
}

// Push(item), Add(item): see StackPushNode; a failed push is silent.
void ObjectStackPush(REALobject instance, REALobject item) { StackPushNode(instance, item); }

// Top(): the newest item with one reference for the caller; nil when the stack is empty.
REALobject ObjectStackTop(REALobject instance) { return ItemForCaller(DataOf<ObjectStackData>(instance)->head); }

// Pop(): drops the top item; nothing when empty. A cursor on the top node moves one
// node down.
void ObjectStackPop(REALobject instance) {
    ObjectStackData *me = DataOf<ObjectStackData>(instance);
    if (me->count == 0) return;
    ObjectNode *top = me->head;
    assert(top != nullptr && "stack: count above 0 without a head");
    if (me->cursor == top) me->cursor = top->next;
    me->head = top->next;
    me->count--;
    assert((me->head == nullptr) == (me->count == 0) && "stack: head and count disagree");
    FreeNode(me->pool, top);
}

RBBoolean ObjectStackHasNext(REALobject instance) {
    ObjectStackData *me = DataOf<ObjectStackData>(instance);
    return me->count != 0 && me->cursor != nullptr ? 1 : 0;
}

// GetNext(): the cursor's item with one reference for the caller, moving the cursor one
// node down; nil when the walk has run out.
REALobject ObjectStackNext(REALobject instance) {
    ObjectStackData *me = DataOf<ObjectStackData>(instance);
    ObjectNode *node = me->cursor;
    if (node == nullptr) return nullptr;
    me->cursor = node->next;
    return ItemForCaller(node);
}

// PeekNext(): as GetNext, without moving the cursor.
REALobject ObjectStackPeekNext(REALobject instance) { return ItemForCaller(DataOf<ObjectStackData>(instance)->cursor); }

void ObjectStackMoveFirst(REALobject instance) {
    ObjectStackData *me = DataOf<ObjectStackData>(instance);
    me->cursor = me->head;
}

// AddItems(iter): pushes what iter yields, in order; the item yielded last ends on top.
void ObjectStackAddItems(REALobject instance, REALobject iter) { AddFromIterator(instance, iter, StackPushNode, -1); }

int32_t ObjectStackGetSize(REALobject instance, int32_t /*param*/) { return DataOf<ObjectStackData>(instance)->count; }

// ---- Registration -----------------------------------------------------------------------

REALmethodDefinition ObjectStackMethods[] = {
    QnMethod(ObjectStackPush, "Push(item as Object)"),
    QnMethod(ObjectStackTop, "Top() as Object"),
    QnMethod(ObjectStackPop, "Pop()"),
    QnMethod(ObjectStackHasNext, "HasNext() as Boolean"),
    QnMethod(ObjectStackNext, "GetNext() as Object"),
    QnMethod(ObjectStackMoveFirst, "MoveFirst()"),
    QnMethod(ObjectStackAddItems, "AddItems(iter as IIterator)"),
    QnMethod(ObjectStackPeekNext, "PeekNext() as Object"),
    QnMethod(ObjectStackPush, "Add(item as Object)"),
};

REALmethodDefinition VariantStackMethods[] = {
    QnMethod(ObjectStackPush, "Push(item as Variant)"),
    QnMethod(ObjectStackTop, "Top() as Variant"),
    QnMethod(ObjectStackPop, "Pop()"),
    QnMethod(ObjectStackPush, "Add(item as Variant)"),
};

REALmethodDefinition ObjectQueueMethods[] = {
    QnMethod(ObjectQueuePush, "Push(item as Object)"),
    QnMethod(ObjectQueueFront, "Front() as Object"),
    QnMethod(ObjectQueuePop, "Pop()"),
    QnMethod(ObjectQueueBack, "Back() as Object"),
    QnMethod(ObjectQueueHasNext, "HasNext() as Boolean"),
    QnMethod(ObjectQueueNext, "GetNext() as Object"),
    QnMethod(ObjectQueueMoveFirst, "MoveFirst()"),
    QnMethod(ObjectQueueAddItems, "AddItems(iter as IIterator)"),
    QnMethod(ObjectQueuePeekNext, "PeekNext() as Object"),
    QnMethod(ObjectQueuePush, "Add(item as Object)"),
};

REALmethodDefinition VariantQueueMethods[] = {
    QnMethod(ObjectQueuePush, "Push(item as Variant)"),
    QnMethod(ObjectQueueFront, "Front() as Variant"),
    QnMethod(ObjectQueuePop, "Pop()"),
    QnMethod(ObjectQueueBack, "Back() as Variant"),
    QnMethod(ObjectQueuePush, "Add(item as Variant)"),
};

// No class of this module has extended methods: the counts are the same on every host.
static_assert(QnCount(ObjectStackMethods) == 9, "ObjectStack method table");
static_assert(QnCount(VariantStackMethods) == 4, "VariantStack method table");
static_assert(QnCount(ObjectQueueMethods) == 10, "ObjectQueue method table");
static_assert(QnCount(VariantQueueMethods) == 5, "VariantQueue method table");

// One property record per class, never shared: the host keeps a pointer to each record it
// is given and, as with the class's host word, may write into it.
REALproperty ObjectStackProperties[] = {QnReadOnlyProperty("Size", "Integer", ObjectStackGetSize)};
REALproperty VariantStackProperties[] = {QnReadOnlyProperty("Size", "Integer", ObjectStackGetSize)};
REALproperty ObjectQueueProperties[] = {QnReadOnlyProperty("Size", "Integer", ObjectQueueGetSize)};
REALproperty VariantQueueProperties[] = {QnReadOnlyProperty("Size", "Integer", ObjectQueueGetSize)};

REALclassDefinition ObjectStackClass = {
    .version = kQnPluginVersion,
    .name = "ObjectStack",
    .dataSize = sizeof(ObjectStackData),
    .constructor = ObjectStackConstructor,
    .destructor = ObjectStackDestructor,
    .properties = ObjectStackProperties,
    .propertyCount = QnCount(ObjectStackProperties),
    .methods = ObjectStackMethods,
    .methodCount = QnCount(ObjectStackMethods),
    .interfaces = "IIterator,IObjectAddable",
};
REALclassDefinition VariantStackClass = {
    .version = kQnPluginVersion,
    .name = "VariantStack",
    .dataSize = sizeof(ObjectStackData),
    .constructor = ObjectStackConstructor,
    .destructor = ObjectStackDestructor,
    .properties = VariantStackProperties,
    .propertyCount = QnCount(VariantStackProperties),
    .methods = VariantStackMethods,
    .methodCount = QnCount(VariantStackMethods),
    .interfaces = "IVariantAddable",
};
REALclassDefinition ObjectQueueClass = {
    .version = kQnPluginVersion,
    .name = "ObjectQueue",
    .dataSize = sizeof(ObjectQueueData),
    .constructor = ObjectQueueConstructor,
    .destructor = ObjectQueueDestructor,
    .properties = ObjectQueueProperties,
    .propertyCount = QnCount(ObjectQueueProperties),
    .methods = ObjectQueueMethods,
    .methodCount = QnCount(ObjectQueueMethods),
    .interfaces = "IIterator,IObjectAddable",
};
REALclassDefinition VariantQueueClass = {
    .version = kQnPluginVersion,
    .name = "VariantQueue",
    .dataSize = sizeof(ObjectQueueData),
    .constructor = ObjectQueueConstructor,
    .destructor = ObjectQueueDestructor,
    .properties = VariantQueueProperties,
    .propertyCount = QnCount(VariantQueueProperties),
    .methods = VariantQueueMethods,
    .methodCount = QnCount(VariantQueueMethods),
    .interfaces = "IVariantAddable",
};

// No extended methods here: base and extended counts are the same.
const QnClassEntry kClasses[] = {
    {&ObjectStackClass, QnCount(ObjectStackMethods), QnCount(ObjectStackMethods)},
    {&VariantStackClass, QnCount(VariantStackMethods), QnCount(VariantStackMethods)},
    {&ObjectQueueClass, QnCount(ObjectQueueMethods), QnCount(ObjectQueueMethods)},
    {&VariantQueueClass, QnCount(VariantQueueMethods), QnCount(VariantQueueMethods)},
};

// Every push, pop and returned item goes through these two: without them the classes
// could not hold a single reference, so they are not offered at all.
const QnServiceSlot kServices[] = {
    QnService("REALUnlockObject", EUnlockObject, QnNeed::Required),
    QnService("REALLockObject", ELockObject, QnNeed::Required),
};

}  // namespace

void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses}); }
