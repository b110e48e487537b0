/*
 * Keeps ordered elements in a red-black tree whose nodes are taken from a pool and returned to it,
 * with the map and set forms chosen by a traits type. A single head node ties the structure
 * together: its Left is the root, its Right heads the chain of free nodes (linked through Right),
 * it is the end position, and the root's Parent points back to it. An insert descends from the
 * root, attaches a leaf taken by BuyNode and rebalances in OnInsertLeafNode. An erase splices the
 * node out through RemoveNode and RemoveFixup and pushes it back on the free list. Leftmost and
 * Size follow every change, so begin and size need no walk.
 */
#pragma once
// Red-black tree whose nodes come from pooled buffers instead of one heap block per element,
// with its ordered map and set forms. Capacity 0 selects the dynamic pool (4, 4, 8, 16, ...
// nodes); a nonzero Capacity a fixed pool inside the container.

#include <cstddef>
#include <functional>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "vlib/vtl/treenode.h"
#include "vlib/vtl/vtlreport.h"

namespace VTL {

/// Ordered map of {Key, Value} pairs. Flag 0: unique keys; Flag 1: equal keys allowed, a new
/// one placed after the equal ones. Category: memory category of the node buffers.
template <class Key, class Value, size_t Capacity = 0, int Flag = 0, int Category = 0, class Less = std::less<Key>>
struct fixedmap_traits {
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<const Key, Value>;
    using key_compare = Less;
    static constexpr size_t capacity = Capacity;
    static constexpr int flag = Flag;
    static constexpr int category = Category;

    // A map element is a pair and orders by its first member only, so the mapped value never takes
    // part in comparisons.
    static const Key& KeyOf(const value_type& v) { return v.first; }
};

/// Ordered set of keys, with the same parameters as the map.
template <class Key, size_t Capacity = 0, int Flag = 0, int Category = 0, class Less = std::less<Key>>
struct fixedset_traits {
    using key_type = Key;
    using value_type = Key;
    using key_compare = Less;
    static constexpr size_t capacity = Capacity;
    static constexpr int flag = Flag;
    static constexpr int category = Category;

    // A set element is its own key.
    static const Key& KeyOf(const value_type& v) { return v; }
};

// The traits supply the key extraction, the comparator, the uniqueness flag and the pool size; the
// comparator is default-constructed for every comparison, so it must carry no state.
template <class Traits>
class fixedtree {
public:
    using key_type = typename Traits::key_type;
    using value_type = typename Traits::value_type;
    using key_compare = typename Traits::key_compare;
    using size_type = size_t;
    using Node = TreeNode<value_type>;
    using Storage_t = std::conditional_t<Traits::capacity == 0, DynamicTreeNodeStorage<Node, Traits::category>,
                                         FixedTreeNodeStorage<Node, Traits::capacity>>;
    static_assert(alignof(Node) <= 16, "node buffers are 16-byte aligned");
    // With Flag 1 the descent in InsertT sends an equal key to the right, so equal keys keep their
    // insertion order.
    static constexpr bool UniqueKeys = Traits::flag == 0;

    // Forward-only: there is no decrement, so end cannot be stepped back to the last element.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = typename Traits::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        explicit const_iterator(TreeNodeBase* ptr) : Ptr(ptr) {}

        reference operator*() const { return static_cast<Node*>(Ptr)->Value(); }
        pointer operator->() const { return &static_cast<Node*>(Ptr)->Value(); }

        /// Next element in key order; the head (end) follows the last one.
        const_iterator& operator++() {
            // Stepping from end or from a default-constructed iterator only reports; the iterator
            // stays where it was.
            if (!(Ptr && !Ptr->IsHead())) {
                VTL_REPORT("Ptr && !Ptr->IsHead()", "Incrementing end iterator");
                return *this;
            }
            // With a right subtree, the successor is that subtree's leftmost node.
            if (Ptr->Right) {
                Ptr = Ptr->Right;
                while (Ptr->Left) Ptr = Ptr->Left;
                return *this;
            }
            // Otherwise climb while coming up from a right child; the first ancestor reached from
            // its left side is the successor. Example with root 2 and children 1 and 3: from 3,
            // Ptr becomes 2 and parent the head, the loop stops and Ptr is the head, that is end.
            TreeNodeBase* parent = Ptr->Parent;
            while (!parent->IsHead() && Ptr == parent->Right) {
                Ptr = parent;
                parent = parent->Parent;
            }
            Ptr = parent;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& other) const { return Ptr == other.Ptr; }
        bool operator!=(const const_iterator& other) const { return Ptr != other.Ptr; }

        TreeNodeBase* Ptr = nullptr;
    };

    // Shares the walk and the node pointer of const_iterator and adds only mutable access and an
    // operator++ that returns the derived type.
    class iterator : public const_iterator {
    public:
        using pointer = value_type*;
        using reference = value_type&;

        iterator() = default;
        explicit iterator(TreeNodeBase* ptr) : const_iterator(ptr) {}

        reference operator*() const { return static_cast<Node*>(this->Ptr)->Value(); }
        pointer operator->() const { return &static_cast<Node*>(this->Ptr)->Value(); }
        iterator& operator++() {
            const_iterator::operator++();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            const_iterator::operator++();
            return old;
        }
    };

    fixedtree() { InitHead(); }

    fixedtree(const fixedtree& other) : fixedtree() {
        // Inserting in iteration order keeps equal keys in their order, because each new equal key
        // goes after the ones already present.
        for (const value_type& v : other) insert(v);
    }

    // Only the dynamic pool can move without throwing: it hands its buffers over, while a fixed
    // pool inserts each element again.
    fixedtree(fixedtree&& other) noexcept(Traits::capacity == 0) : fixedtree() { TakeFrom(other); }

    fixedtree& operator=(const fixedtree& other) {
        if (this != &other) {
            clear();
            for (const value_type& v : other) insert(v);
        }
        return *this;
    }

    fixedtree& operator=(fixedtree&& other) noexcept(Traits::capacity == 0) {
        if (this != &other) {
            // DestroyAll leaves no free list, so InitHead must run before TakeFrom to rebuild the
            // head and, for a fixed pool, chain every node again.
            DestroyAll();
            InitHead();
            TakeFrom(other);
        }
        return *this;
    }

    ~fixedtree() { DestroyAll(); }

    iterator begin() { return iterator(Leftmost); }
    const_iterator begin() const { return const_iterator(Leftmost); }
    iterator end() { return iterator(Head()); }
    const_iterator end() const { return const_iterator(Head()); }

    size_t size() const { return Size; }
    bool empty() const { return Size == 0; }

    /// First element whose key is not less than key, or end.
    iterator lower_bound(const key_type& key) { return iterator(LowerBoundNode(key)); }
    const_iterator lower_bound(const key_type& key) const { return const_iterator(LowerBoundNode(key)); }

    /// First element whose key is greater than key, or end.
    iterator upper_bound(const key_type& key) { return iterator(UpperBoundNode(key)); }
    const_iterator upper_bound(const key_type& key) const { return const_iterator(UpperBoundNode(key)); }

    /// The (first) element with this key, or end.
    iterator find(const key_type& key) { return iterator(FindNode(key)); }
    const_iterator find(const key_type& key) const { return const_iterator(FindNode(key)); }

    bool contains(const key_type& key) const { return FindNode(key) != Head(); }

    size_t count(const key_type& key) const {
        size_t n = 0;
        // Counting runs from the first element not less than key and stops at the first greater
        // one. Example: keys 1, 2, 2, 5 and key 2 start at the first 2, count two and stop at 5.
        for (const_iterator it = lower_bound(key); it != end() && !Less(key, Traits::KeyOf(*it)); ++it) ++n;
        return n;
    }

    /// Inserts a value; with unique keys an existing key returns its node and {.., false}.
    /// A pool that cannot grow returns {end(), false} and leaves the tree as it was.
    std::pair<iterator, bool> insert(const value_type& value) { return InsertT(Root(), value); }
    std::pair<iterator, bool> insert(value_type&& value) { return InsertT(Root(), std::move(value)); }

    /// Inserts below findnode (the root for an ordinary insert).
    template <class V>
    std::pair<iterator, bool> InsertT(TreeNodeBase* findnode, V&& value) {
        // An empty tree ignores findnode: the new node becomes the root, and OnInsertRootNode sets
        // Size to 1 and colours it black.
        if (!Root()) {
            Node* node = BuyNode();
            // A pool that cannot grow returns here before anything is linked, so the tree is
            // unchanged.
            if (!node) return {end(), false};
            ConstructValue(node, std::forward<V>(value));
            node->Parent = Head();
            node->Left = nullptr;
            node->Right = nullptr;
            OnInsertRootNode(node);
            return {iterator(node), true};
        }
        if (!(findnode && findnode != Head())) {
            VTL_REPORT("findnode && findnode != Head()", "Trying to insert at invalid node [Zarn]");
            return {end(), false};
        }
        const key_type& key = Traits::KeyOf(value);
        // The descent only moves downward, so the new leaf always lands in findnode's subtree.
        TreeNodeBase* node = findnode;
        bool left;
        for (;;) {
            if (Less(key, KeyOfNode(node))) {
                if (node->Left) {
                    node = node->Left;
                    continue;
                }
                left = true;
                break;
            }
            // The key is not less than the node's key here, so not being greater means equal; with
            // unique keys the existing node is returned and no node is taken from the pool.
            if (UniqueKeys && !Less(KeyOfNode(node), key)) return {iterator(node), false};
            if (node->Right) {
                node = node->Right;
                continue;
            }
            left = false;
            break;
        }
        Node* newnode = BuyNode();
        if (!newnode) return {end(), false};
        // Built before linking: if the value's constructor throws, ConstructValue returns the node
        // to the pool and the tree is untouched.
        ConstructValue(newnode, std::forward<V>(value));
        newnode->Parent = node;
        newnode->Left = nullptr;
        newnode->Right = nullptr;
        if (left) {
            node->Left = newnode;
            // Only a left attachment below the current first element can create a new first
            // element; a right child is never smaller than its parent.
            if (node == Leftmost) Leftmost = newnode;
        } else
            node->Right = newnode;
        // Size grows before rebalancing; OnInsertLeafNode neither reads nor changes it.
        ++Size;
        OnInsertLeafNode(newnode);
        return {iterator(newnode), true};
    }

    /// Removes the element at position and returns the element after it. Erasing in an
    /// empty tree or at end reports and changes nothing.
    iterator erase(const_iterator position) {
        bool bad = false;
        if (empty()) {
            VTL_REPORT("!empty()", "fixedtree is empty: nothing to erase.");
            bad = true;
        }
        if (position == end() || !position.Ptr) {
            VTL_REPORT("position != end()", "Trying to erase at end iterator.");
            bad = true;
        }
        if (bad) return end();
        TreeNodeBase* node = position.Ptr;
        // The successor is found before unlinking. RemoveNode moves nodes rather than swapping
        // values, so next still points to the same element afterwards.
        const_iterator next = position;
        ++next;
        // Erasing the first element makes its successor first; when it was the only element, next
        // is the head, which is exactly the empty value of Leftmost.
        if (node == Leftmost) Leftmost = next.Ptr;
        RemoveNode(node);
        DestroyValue(static_cast<Node*>(node));
        node->Parent = nullptr;
        node->Left = nullptr;
        // The freed node goes to the front of the free list, chained through Right like every free
        // node.
        node->Right = FreeListHead();
        SetFreeListHead(node);
        --Size;
        return iterator(next.Ptr);
    }

    /// Removes every element with this key; returns how many.
    size_t erase(const key_type& key) {
        size_t n = 0;
        for (const_iterator it = lower_bound(key); it != end() && !Less(key, Traits::KeyOf(*it));) {
            it = erase(it);
            ++n;
        }
        return n;
    }

    /// Empties the tree; the dynamic pool keeps only its largest buffer.
    void clear() {
        if (Root()) {
            // A root with no counted elements, or whose Parent is not the head, means the
            // structure is broken; clearing still proceeds.
            if (!(Size > 0 && Root()->Parent == Head()))
                VTL_REPORT("Size > 0 && Root()->Parent == Head()", "Inconsistent tree data [Zarn]");
            // Values are destroyed while the links still describe the tree, since the walk follows
            // them; the nodes themselves are then dropped as a whole rather than one by one.
            DestroyValues();
            Head_.Left = nullptr;
            // The free list is rebuilt from the storage's buffers instead of from the old links.
            // With no root, the free list stays as it is.
            SetFreeListHead(Storage.ClearBuffers(Size == 0));
        }
        Leftmost = Head();
        Size = 0;
    }

    /// Nodes in the pool, used and free.
    size_t NodeCapacity() const { return Storage.NodeCount; }
    /// Buffers in the dynamic pool's chain.
    size_t BufferCount() const { return Storage.BufferCount(); }
    /// The root node, or null when empty.
    TreeNodeBase* Root() const { return Head_.Left; }
    /// The head node, which is also the end position.
    TreeNodeBase* Head() const { return const_cast<TreeNodeBase*>(&Head_); }

protected:
    // A fresh comparator per call: any state a comparator object held would be lost between
    // comparisons.
    static bool Less(const key_type& a, const key_type& b) { return key_compare()(a, b); }
    static const key_type& KeyOfNode(const TreeNodeBase* node) {
        return Traits::KeyOf(static_cast<const Node*>(node)->Value());
    }

    TreeNodeBase* FreeListHead() const { return Head_.Right; }
    void SetFreeListHead(TreeNodeBase* node) { Head_.Right = node; }

    /// A free node, growing the pool first when none is left; null when it cannot grow.
    Node* BuyNode() {
        if (!FreeListHead()) {
            // Grow is handed the empty list and whatever it leaves there becomes the new free-list
            // head; for a fixed pool it is expected to stay empty once every node is used.
            TreeNodeBase* freeList = FreeListHead();
            Storage.Grow(freeList);
            SetFreeListHead(freeList);
        }
        if (!(FreeListHead() != NULL)) {
            VTL_REPORT("FreeListHead() != NULL", "Buffer did not grow [Zarn]");
            return nullptr;
        }
        TreeNodeBase* node = FreeListHead();
        // Pops the head of the free list; Right is cleared because it held the free-list link,
        // while the caller sets Parent and Left.
        SetFreeListHead(node->Right);
        node->Right = nullptr;
        return static_cast<Node*>(node);
    }

    void OnInsertRootNode(Node* node) {
        Head_.Left = node;
        Leftmost = node;
        // The caller has already pointed the node's Parent at the head; the check only confirms
        // it.
        if (!(node && !node->IsHead() && node->Parent->IsHead()))
            VTL_REPORT("node && !node->IsHead() && node->Parent->IsHead()",
                       "Invalid call, possibly caused by data race, check callstack [Zarn]");
        Size = 1;
        // The root is always black, so the first element needs no rebalancing.
        node->Color = BLACK;
    }

    /// Restores the red-black rules after a leaf was attached below a non-head parent.
    void OnInsertLeafNode(TreeNodeBase* node) {
        if (!(node && node->Parent && !node->Parent->IsHead())) {
            VTL_REPORT("node && node->Parent && !node->Parent->IsHead()",
                       "Invalid call, possibly caused by data race, check callstack [Zarn]");
            return;
        }
        for (;;) {
            // Each pass colours the current node red: first the new leaf, then a grandparent that
            // took a recolouring one level down.
            node->Color = RED;
            TreeNodeBase* parent = node->Parent;
            // A black parent leaves every rule intact, so most inserts end here.
            if (parent->Color == BLACK) return;
            TreeNodeBase* grandparent = parent->Parent;
            // A red parent whose parent is the head is a red root, which the tree never keeps;
            // blackening it restores the rules.
            if (grandparent->IsHead()) {
                VTL_REPORT("!grandparent->IsHead()", "Root node of red-black tree is red [Zarn]");
                parent->Color = BLACK;  // a red root is the one fault that recolouring mends
                return;
            }
            if (grandparent->Color != BLACK) {
                VTL_REPORT("grandparent->Color == BLACK", "Red-black tree contains red node with red child [Zarn]");
                return;
            }
            const bool parentIsLeft = parent == grandparent->Left;
            TreeNodeBase* uncle = parentIsLeft ? grandparent->Right : grandparent->Left;
            // Red uncle: parent and uncle turn black and the grandparent turns red on the next
            // pass, moving the conflict two levels up. When the grandparent is the root it stays
            // black, so every path gains one black node evenly.
            if (uncle && uncle->Color == RED) {
                parent->Color = BLACK;
                uncle->Color = BLACK;
                if (grandparent->Parent->IsHead()) return;  // the root stays black
                node = grandparent;
                continue;
            }
            if (parentIsLeft) {
                // An inner child is first rotated into the outer position; after the rotation the
                // former child sits where the parent was, so parent is updated to keep referring
                // to the middle node.
                if (node == parent->Right) {
                    RotateLeft(parent, node);
                    parent = node;
                }
                RotateRight(grandparent, parent);
            } else {
                if (node == parent->Left) {
                    RotateRight(parent, node);
                    parent = node;
                }
                RotateLeft(grandparent, parent);
            }
            // After the rotation at the grandparent, the middle node is on top: black above two
            // red children, which removes the red-red pair without changing black heights.
            parent->Color = BLACK;
            grandparent->Color = RED;
            return;
        }
    }

    /// Puts child in node's place under node's parent (the head's Left is the root).
    void ReplaceChild(TreeNodeBase* node, TreeNodeBase* child) {
        // The head's Left is the root, so replacing the root goes through the same branch as any
        // left child.
        TreeNodeBase* parent = node->Parent;
        if (parent->Left == node)
            parent->Left = child;
        else
            parent->Right = child;
        if (child) child->Parent = parent;
    }

    void RotateLeft(TreeNodeBase* node, TreeNodeBase* right) {
        if (!(node && !node->IsHead() && right && right == node->Right)) {
            VTL_REPORT("node && !node->IsHead() && right && right == node->Right", "Incorrect call [Zarn]");
            return;
        }
        // Example: node A with right child B whose left subtree is C; afterwards B is on top, A is
        // B's left child and C becomes A's right subtree. Parent links are repaired on all three
        // sides.
        node->Right = right->Left;
        if (right->Left) right->Left->Parent = node;
        ReplaceChild(node, right);
        right->Left = node;
        node->Parent = right;
    }

    void RotateRight(TreeNodeBase* node, TreeNodeBase* left) {
        if (!(node && !node->IsHead() && left && left == node->Left)) {
            VTL_REPORT("node && !node->IsHead() && left && left == node->Left", "Incorrect call [Zarn]");
            return;
        }
        // The mirror of RotateLeft: the left child rises and its right subtree moves under node.
        node->Left = left->Right;
        if (left->Right) left->Right->Parent = node;
        ReplaceChild(node, left);
        left->Right = node;
        node->Parent = left;
    }

    /// Unlinks erasenode and restores the red-black rules; the node's value stays.
    void RemoveNode(TreeNodeBase* erasenode) {
        if (!(erasenode && !erasenode->IsHead())) {
            VTL_REPORT("erasenode && !erasenode->IsHead()",
                       "Invalid call, possibly caused by data race, check callstack [Zarn]");
            return;
        }
        TreeNodeBase* conflictnode;  // the child that takes the removed colour's place
        TreeNodeBase* conflictparent;  // its parent (conflictnode may be null)
        // What counts for rebalancing is the colour that disappears from its place in the tree,
        // not necessarily erasenode's own colour.
        uint32_t removedColor = erasenode->Color;
        if (!erasenode->Left || !erasenode->Right) {
            // With at most one child, that child (or null) moves straight into erasenode's place.
            conflictnode = erasenode->Left ? erasenode->Left : erasenode->Right;
            conflictparent = erasenode->Parent;
            if (conflictparent->Left != erasenode && !(erasenode->Parent->Right == erasenode)) {
                VTL_REPORT("erasenode->Parent->Right == erasenode", "Inconsistent tree data [Zarn]");
                return;
            }
            ReplaceChild(erasenode, conflictnode);
        } else {
            // With two children, the in-order successor is the leftmost node of the right subtree
            // and so has no left child of its own.
            TreeNodeBase* successor = erasenode->Right;
            while (successor->Left) successor = successor->Left;
            if (erasenode->Parent->Left != erasenode && !(erasenode->Parent->Right == erasenode)) {
                VTL_REPORT("conflictparent->Right == erasenode", "Inconsistent tree data [Zarn]");
                return;
            }
            // The successor leaves its old spot and takes erasenode's colour, so the colour lost
            // is the successor's.
            removedColor = successor->Color;
            conflictnode = successor->Right;
            // When the successor is erasenode's direct right child it keeps its right subtree and
            // moves up; the hole sits directly below it, so it is the conflict parent.
            if (successor->Parent == erasenode)
                conflictparent = successor;
            else {
                conflictparent = successor->Parent;
                // Otherwise the successor's right child fills the successor's old place, and the
                // successor takes over erasenode's whole right subtree.
                ReplaceChild(successor, conflictnode);
                successor->Right = erasenode->Right;
                successor->Right->Parent = successor;
            }
            ReplaceChild(erasenode, successor);
            successor->Left = erasenode->Left;
            successor->Left->Parent = successor;
            successor->Color = erasenode->Color;
        }
        // Removing a red node changes no black height, so only a lost black needs a fixup.
        if (removedColor == BLACK) RemoveFixup(conflictnode, conflictparent);
    }

    /// Gives the path through conflictnode back the black node it lost.
    void RemoveFixup(TreeNodeBase* conflictnode, TreeNodeBase* conflictparent) {
        // A null conflictnode counts as black; its parent is tracked separately because a null
        // node has no Parent to follow.
        while (conflictnode != Root() && (!conflictnode || conflictnode->Color == BLACK)) {
            if (!(!conflictnode || conflictnode->Color == BLACK)) {
                VTL_REPORT("!conflictnode || conflictnode->Color == BLACK",
                           "Error in tree node removal algorithm [Zarn]");
                return;
            }
            const bool isLeft = conflictnode == conflictparent->Left;
            TreeNodeBase* sibling = isLeft ? conflictparent->Right : conflictparent->Left;
            if (!sibling) {
                VTL_REPORT("sibling", "Invalid red-black tree, varying depth of black nodes [Zarn]");
                return;
            }
            // A red sibling is rotated above the parent so that the new sibling is black; the
            // black height of each path stays the same.
            if (sibling->Color == RED) {
                if (!(sibling->Left && sibling->Right)) {
                    VTL_REPORT("sibling->Left && sibling->Right",
                               "Invalid red-black tree, sibling subtree has too few black nodes [Zarn]");
                    return;
                }
                sibling->Color = BLACK;
                conflictparent->Color = RED;
                if (isLeft) {
                    RotateLeft(conflictparent, sibling);
                    sibling = conflictparent->Right;
                } else {
                    RotateRight(conflictparent, sibling);
                    sibling = conflictparent->Left;
                }
                if (!sibling) {
                    VTL_REPORT("sibling", "Error in tree node removal algorithm [Zarn]");
                    return;
                }
                if (sibling->Color != BLACK) {
                    VTL_REPORT("sibling->Color == BLACK", "Red-black tree contains red node with red child [Zarn]");
                    return;
                }
            }
            const bool leftBlack = !sibling->Left || sibling->Left->Color == BLACK;
            const bool rightBlack = !sibling->Right || sibling->Right->Color == BLACK;
            // With both nephews black, the sibling turns red and the deficit moves up to the
            // parent. A red parent ends the loop and is blackened below, which settles the
            // deficit.
            if (leftBlack && rightBlack) {
                sibling->Color = RED;
                conflictnode = conflictparent;
                conflictparent = conflictnode->Parent;
                continue;
            }
            if (isLeft) {
                // Far nephew black but near nephew red: a rotation at the sibling brings the red
                // nephew into the far position, reducing this to the last case.
                if (rightBlack) {
                    sibling->Left->Color = BLACK;
                    sibling->Color = RED;
                    RotateRight(sibling, sibling->Left);
                    sibling = conflictparent->Right;
                }
                // The sibling takes the parent's colour and the parent and far nephew turn black;
                // the rotation then gives the short side one extra black node, which ends the
                // fixup.
                sibling->Color = conflictparent->Color;
                conflictparent->Color = BLACK;
                if (sibling->Right) sibling->Right->Color = BLACK;
                RotateLeft(conflictparent, sibling);
            } else {
                if (leftBlack) {
                    sibling->Right->Color = BLACK;
                    sibling->Color = RED;
                    RotateLeft(sibling, sibling->Right);
                    sibling = conflictparent->Left;
                }
                sibling->Color = conflictparent->Color;
                conflictparent->Color = BLACK;
                if (sibling->Left) sibling->Left->Color = BLACK;
                RotateRight(conflictparent, sibling);
            }
            // Pointing at the root ends the repair and makes the final line keep the root black.
            conflictnode = Root();
            break;
        }
        // Blackening the node that ended the loop settles either a red node carrying the deficit
        // or the root.
        if (conflictnode) conflictnode->Color = BLACK;
    }

    // Keeps the last node whose key is not less than key. Example: keys 10, 20, 30 and key 15
    // yield 20; key 35 yields the head.
    TreeNodeBase* LowerBoundNode(const key_type& key) const {
        TreeNodeBase* candidate = Head();
        for (TreeNodeBase* node = Root(); node;) {
            if (Less(KeyOfNode(node), key))
                node = node->Right;
            else {
                candidate = node;
                node = node->Left;
            }
        }
        return candidate;
    }

    // Keeps the last node whose key is greater than key; with keys 10, 20, 20, 30 and key 20 it
    // yields 30.
    TreeNodeBase* UpperBoundNode(const key_type& key) const {
        TreeNodeBase* candidate = Head();
        for (TreeNodeBase* node = Root(); node;) {
            if (Less(key, KeyOfNode(node))) {
                candidate = node;
                node = node->Left;
            } else
                node = node->Right;
        }
        return candidate;
    }

    TreeNodeBase* FindNode(const key_type& key) const {
        TreeNodeBase* candidate = LowerBoundNode(key);
        // Starting from the lower bound means that among equal keys the first in order is found.
        if (candidate != Head() && !Less(key, KeyOfNode(candidate))) return candidate;
        return Head();
    }

    template <class V>
    void ConstructValue(Node* node, V&& value) {
        try {
            ::new (static_cast<void*>(node->Storage)) value_type(std::forward<V>(value));
        } catch (...) {
            // The node goes back to the pool so that the tree stays as it was.
            node->Right = FreeListHead();
            SetFreeListHead(node);
            throw;
        }
    }

    static void DestroyValue(Node* node) {
        // Only the value is destroyed; the node's links are left for whoever reuses or discards
        // the node.
        if constexpr (!std::is_trivially_destructible_v<value_type>) node->Value().~value_type();
    }

    void DestroyValues() {
        if constexpr (!std::is_trivially_destructible_v<value_type>) {
            // Walks in key order; only values are destroyed, the links stay intact for the walk.
            for (const_iterator it = begin(); it != end();) {
                Node* node = static_cast<Node*>(it.Ptr);
                ++it;
                DestroyValue(node);
            }
        }
    }

    // Leaves no free list and no root: the destructor needs nothing more, and move assignment
    // calls InitHead right after.
    void DestroyAll() {
        DestroyValues();
        Storage.ClearDynamicBuffers();
        Head_.Left = nullptr;
        Head_.Right = nullptr;
        Size = 0;
        Leftmost = Head();
    }

    void InitHead() {
        Head_.Parent = &Head_;
        Head_.Left = nullptr;
        Head_.Right = nullptr;
        Head_.Color = BLACK;
        Leftmost = &Head_;
        Size = 0;
        // A fixed pool chains all its nodes into the free list at once; the dynamic pool starts
        // with none and grows on the first BuyNode.
        if constexpr (Traits::capacity != 0) SetFreeListHead(Storage.ChainAll());
    }

    /// Takes other's elements; other is left empty. The dynamic pool moves its buffers,
    /// a fixed pool has to copy.
    void TakeFrom(fixedtree& other) {
        if constexpr (Traits::capacity == 0) {
            // The storage object is copied and the other side's buffer chain and node count are
            // cleared, so only this tree releases the buffers.
            Storage = other.Storage;
            other.Storage.DynBufHead = nullptr;
            other.Storage.NodeCount = 0;
            Head_.Left = other.Head_.Left;
            Head_.Right = other.Head_.Right;
            Size = other.Size;
            // An empty other has its own head as Leftmost, which cannot be taken over.
            Leftmost = other.Size ? other.Leftmost : Head();
            // The root's Parent still points at the other tree's head and must point at this
            // one's.
            if (Head_.Left) Head_.Left->Parent = Head();
            other.Head_.Left = nullptr;
            other.Head_.Right = nullptr;
            other.Size = 0;
            other.Leftmost = other.Head();
        } else {
            // A fixed pool lives inside each container, so the elements are inserted one by one
            // into this pool and the other tree is then cleared.
            for (value_type& v : other) insert(std::move(v));
            other.clear();
        }
    }

    TreeNodeBase Head_;  ///< Parent: itself; Left: the root; Right: the free list
    TreeNodeBase* Leftmost = nullptr;  ///< first element in order, or the head when empty
    // Number of elements linked in the tree; free nodes are not counted.
    size_t Size = 0;
    // Supplies the node buffers; the tree keeps its free list in the head, not in the storage.
    Storage_t Storage;
};

/// Ordered map over fixedmap_traits.
template <class Traits>
class fixedmap : public fixedtree<Traits> {
public:
    using Base = fixedtree<Traits>;
    using typename Base::key_type;
    using mapped_type = typename Traits::mapped_type;
    using Base::Base;

    /// The value under key, inserted default-constructed when absent.
    mapped_type& operator[](const key_type& key) {
        // Finding first avoids constructing a default value when the key is already present.
        auto it = this->find(key);
        if (it != this->end()) return it->second;
        auto result = this->insert(typename Traits::value_type(key, mapped_type()));
        // A write through the returned reference is lost to the map and is reset by the next call
        // that fails the same way.
        if (result.first == this->end()) return Scratch();  // the pool could not grow; the report has been made
        return result.first->second;
    }

private:
    static mapped_type& Scratch() {
        // One per thread and reset on every use, so each failed lookup hands out a freshly
        // default-valued object.
        static thread_local mapped_type scratch{};
        scratch = mapped_type();
        return scratch;
    }
};

/// Ordered set over fixedset_traits.
template <class Traits>
class fixedset : public fixedtree<Traits> {
public:
    using fixedtree<Traits>::fixedtree;
};

}  // namespace VTL
