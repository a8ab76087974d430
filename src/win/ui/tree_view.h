// The system tree-view control with nodes that carry GBK text, a user pointer
// and image indices.
//
// Images are asked for when the control draws a node: OnGetImageIndex and
// OnGetSelectedIndex may set the node's indices (SetImageIndex,
// SetSelectedIndex) just before they are used; without them the stored indices
// are shown. OnChange runs after every change of the selected node, whatever
// caused it (mouse, keyboard, Select(), deletion), with the new node or
// nullptr. OnClick runs for every left click, after the click has moved the
// selection.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <unordered_map>

#include "win/ui/control.h"

namespace ebook::ui {

class ImageList;
using TreeNode = HTREEITEM;

class TreeView : public Control {
 public:
  TreeView(Control& parent, std::string name);

  // Options (defaults: lines, buttons and root lines shown, captions editable,
  // indent 19, no row selection, no images).
  void SetImages(ImageList* images);
  int Indent() const;
  void SetIndent(int pixels);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v);
  void SetShowLines(bool v);
  void SetShowButtons(bool v);
  void SetShowRoot(bool v);
  // The selection highlights the whole row (the system shows this without lines only).
  void SetRowSelect(bool v);

  // Adds a node as the last child of `parent` (nullptr: the last top-level node).
  TreeNode Add(TreeNode parent, const std::string& gbk, void* data = nullptr);
  void Delete(TreeNode node);
  void Clear();
  // Between these two the control neither paints nor lays itself out again
  // after each change: loading many nodes costs in proportion to their number.
  void BeginUpdate();
  void EndUpdate();

  std::string Text(TreeNode node) const;
  void SetText(TreeNode node, const std::string& gbk);
  void* Data(TreeNode node) const;
  void SetData(TreeNode node, void* data);
  int ImageIndex(TreeNode node) const;
  void SetImageIndex(TreeNode node, int index);
  int SelectedIndex(TreeNode node) const;
  void SetSelectedIndex(TreeNode node, int index);
  int StateIndex(TreeNode node) const;
  void SetStateIndex(TreeNode node, int index);

  // Tree walking; nullptr when there is no such node. FirstChild(nullptr) is the first top-level node.
  TreeNode Parent(TreeNode node) const;
  TreeNode FirstChild(TreeNode node) const;
  TreeNode NextSibling(TreeNode node) const;
  TreeNode PrevSibling(TreeNode node) const;
  int Level(TreeNode node) const;  // 0 for a top-level node
  // The node's 0-based position among its siblings; -1 for nullptr.
  int IndexOf(TreeNode node) const;
  int Count() const;  // all nodes

  bool Expanded(TreeNode node) const;
  void Expand(TreeNode node, bool expand = true);

  TreeNode Selected() const;
  // Selects `node` (expanding its ancestors so it shows), or clears the selection with nullptr.
  void Select(TreeNode node);

  std::function<void(TreeNode)> OnChange;
  std::function<void()> OnClick;
  std::function<void(TreeNode)> OnGetImageIndex;
  std::function<void(TreeNode)> OnGetSelectedIndex;
  // Runs for each node as it is deleted (Delete, Clear, destruction of the control).
  std::function<void(TreeNode)> OnDeletion;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
  bool HandleNotify(NMHDR* header, LRESULT& result) override;
  HBRUSH HandleCtlColor(HDC) override { return nullptr; }

 private:
  struct NodeInfo {
    void* data = nullptr;
    int image = -1;
    int selected = -1;
    int state = -1;
  };
  void SetStyleBit(DWORD bit, bool on);
  const NodeInfo* Info(TreeNode node) const;
  NodeInfo& InfoFor(TreeNode node);

  std::unordered_map<TreeNode, NodeInfo> nodes_;
  bool read_only_ = false;
  unsigned selection_changes_ = 0;
  bool in_button_down_ = false;
  bool clicked_ = false;
};

}  // namespace ebook::ui
