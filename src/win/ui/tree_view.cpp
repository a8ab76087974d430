/*
 * Wraps the common-controls tree view and converts GBK text to UTF-16 at each call. Per-node data
 * and image indexes live in nodes_, keyed by item handle. Items are inserted with I_IMAGECALLBACK,
 * so the control asks for images through TVN_GETDISPINFO, where OnGetImageIndex and
 * OnGetSelectedIndex can set them before they are read. TVN_DELETEITEM drops a node's entry.
 * Selection changes run OnChange, and OnClick waits until the control has finished handling the
 * button press.
 */
#include "win/ui/tree_view.h"

#include "win/ui/application.h"
#include "codec/utf16.h"
#include "win/ui/image_list.h"

namespace ebook::ui {

TreeView::TreeView(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(WC_TREEVIEWW, WS_VISIBLE | WS_TABSTOP | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_EDITLABELS,
               WS_EX_CLIENTEDGE, "", false, 0, 0, 121, 97);
  SetIndent(19);
}

void TreeView::SetStyleBit(DWORD bit, bool on) {
  LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
  style = on ? (style | bit) : (style & ~static_cast<LONG_PTR>(bit));
  SetWindowLongPtrW(Handle(), GWL_STYLE, style);
  // A style change alone does not redraw the control, so it is invalidated here.
  InvalidateRect(Handle(), nullptr, TRUE);
}

void TreeView::SetImages(ImageList* images) {
  TreeView_SetImageList(Handle(), images ? images->Handle() : nullptr, TVSIL_NORMAL);
}

int TreeView::Indent() const { return static_cast<int>(TreeView_GetIndent(Handle())); }
void TreeView::SetIndent(int pixels) { TreeView_SetIndent(Handle(), pixels); }

void TreeView::SetReadOnly(bool v) {
  read_only_ = v;
  // read_only_ is also checked when a label edit ends, in the TVN_ENDLABELEDIT handling.
  SetStyleBit(TVS_EDITLABELS, !v);
}

void TreeView::SetShowLines(bool v) { SetStyleBit(TVS_HASLINES, v); }
void TreeView::SetShowButtons(bool v) { SetStyleBit(TVS_HASBUTTONS, v); }
void TreeView::SetShowRoot(bool v) { SetStyleBit(TVS_LINESATROOT, v); }
void TreeView::SetRowSelect(bool v) { SetStyleBit(TVS_FULLROWSELECT, v); }

TreeNode TreeView::Add(TreeNode parent, const std::string& gbk, void* data) {
  std::wstring text = GbkToUtf16Lossy(gbk);
  TVINSERTSTRUCTW is{};
  // A null parent adds a top-level item. New items always go after their existing siblings.
  is.hParent = parent ? parent : TVI_ROOT;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  is.item.pszText = text.data();
  is.item.iImage = I_IMAGECALLBACK;
  is.item.iSelectedImage = I_IMAGECALLBACK;
  auto node = reinterpret_cast<TreeNode>(SendMessageW(Handle(), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
  // An entry is made even for null data, so Info finds every node added here.
  if (node) nodes_[node].data = data;
  return node;
}

void TreeView::Delete(TreeNode node) {
  if (node) TreeView_DeleteItem(Handle(), node);
}

void TreeView::Clear() { TreeView_DeleteAllItems(Handle()); }

void TreeView::BeginUpdate() { SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0); }

void TreeView::EndUpdate() {
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(Handle(), nullptr, TRUE);
}

std::string TreeView::Text(TreeNode node) const {
  if (!node) return {};
  // Texts longer than 1023 characters come back cut short.
  wchar_t buffer[1024] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = node;
  item.pszText = buffer;
  item.cchTextMax = 1023;
  SendMessageW(Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  // The control may point pszText at its own storage instead of the buffer, so the returned
  // pointer is used.
  return Utf16ToGbkLossy(item.pszText ? item.pszText : L"");
}

void TreeView::SetText(TreeNode node, const std::string& gbk) {
  if (!node) return;
  std::wstring text = GbkToUtf16Lossy(gbk);
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = node;
  item.pszText = text.data();
  SendMessageW(Handle(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

const TreeView::NodeInfo* TreeView::Info(TreeNode node) const {
  auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : &it->second;
}

// operator[] creates a default entry for a node that has none. Info never does, so the getters
// leave nodes_ unchanged.
TreeView::NodeInfo& TreeView::InfoFor(TreeNode node) { return nodes_[node]; }

void* TreeView::Data(TreeNode node) const {
  const NodeInfo* info = Info(node);
  return info ? info->data : nullptr;
}
void TreeView::SetData(TreeNode node, void* data) {
  if (node) InfoFor(node).data = data;
}
int TreeView::ImageIndex(TreeNode node) const {
  const NodeInfo* info = Info(node);
  // Nodes without an entry report -1, and so do the other index getters below.
  return info ? info->image : -1;
}
void TreeView::SetImageIndex(TreeNode node, int index) {
  if (node) InfoFor(node).image = index;
}
int TreeView::SelectedIndex(TreeNode node) const {
  const NodeInfo* info = Info(node);
  return info ? info->selected : -1;
}
void TreeView::SetSelectedIndex(TreeNode node, int index) {
  if (node) InfoFor(node).selected = index;
}
int TreeView::StateIndex(TreeNode node) const {
  const NodeInfo* info = Info(node);
  return info ? info->state : -1;
}
void TreeView::SetStateIndex(TreeNode node, int index) {
  if (node) InfoFor(node).state = index;
}

TreeNode TreeView::Parent(TreeNode node) const { return node ? TreeView_GetParent(Handle(), node) : nullptr; }
TreeNode TreeView::FirstChild(TreeNode node) const {
  // A null node stands for the tree itself, so FirstChild(nullptr) gives the first top-level item.
  return node ? TreeView_GetChild(Handle(), node) : TreeView_GetRoot(Handle());
}
TreeNode TreeView::NextSibling(TreeNode node) const { return node ? TreeView_GetNextSibling(Handle(), node) : nullptr; }
TreeNode TreeView::PrevSibling(TreeNode node) const { return node ? TreeView_GetPrevSibling(Handle(), node) : nullptr; }

int TreeView::Level(TreeNode node) const {
  // Top-level nodes are level 0, and a null node gives -1.
  int level = -1;
  for (TreeNode n = node; n; n = Parent(n)) ++level;
  return level;
}

int TreeView::IndexOf(TreeNode node) const {
  if (!node) return -1;
  int index = 0;
  // This walks back over the earlier siblings, so the cost grows with the node's position.
  for (TreeNode n = PrevSibling(node); n; n = PrevSibling(n)) ++index;
  return index;
}

int TreeView::Count() const { return static_cast<int>(TreeView_GetCount(Handle())); }

bool TreeView::Expanded(TreeNode node) const {
  return node && (TreeView_GetItemState(Handle(), node, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

void TreeView::Expand(TreeNode node, bool expand) {
  if (node) TreeView_Expand(Handle(), node, expand ? TVE_EXPAND : TVE_COLLAPSE);
}

TreeNode TreeView::Selected() const { return TreeView_GetSelection(Handle()); }

void TreeView::Select(TreeNode node) {
  const TreeNode before = Selected();
  const unsigned changes = selection_changes_;
  // selection_changes_ counts TVN_SELCHANGED notices. If one arrived during this call, OnChange
  // has already run and is not fired a second time.
  TreeView_SelectItem(Handle(), node);
  // The control does not report every programmatic change (clearing, for one): do it here.
  if (selection_changes_ == changes && Selected() != before) FireEvent(OnChange, Selected());
}

bool TreeView::HandleNotify(NMHDR* header, LRESULT& result) {
  switch (header->code) {
    case TVN_SELCHANGEDW:
    // Both character-set variants of the notice are handled with the wide structure.
    case TVN_SELCHANGEDA: {
      ++selection_changes_;
      auto* nm = reinterpret_cast<NMTREEVIEWW*>(header);
      FireEvent(OnChange, nm->itemNew.hItem);
      result = 0;
      return true;
    }
    case TVN_GETDISPINFOW:
    case TVN_GETDISPINFOA: {
      auto* di = reinterpret_cast<NMTVDISPINFOW*>(header);
      const TreeNode node = di->item.hItem;
      if (di->item.mask & TVIF_IMAGE) {
        // The handler runs on every request and may call SetImageIndex, and the index is read only
        // after it returns.
        FireEvent(OnGetImageIndex, node);
        di->item.iImage = ImageIndex(node);
      }
      if (di->item.mask & TVIF_SELECTEDIMAGE) {
        FireEvent(OnGetSelectedIndex, node);
        di->item.iSelectedImage = SelectedIndex(node);
      }
      result = 0;
      return true;
    }
    case TVN_DELETEITEMW:
    case TVN_DELETEITEMA: {
      auto* nm = reinterpret_cast<NMTREEVIEWW*>(header);
      // The event runs before the entry is erased, so handlers can still read the node's Data.
      FireEvent(OnDeletion, nm->itemOld.hItem);
      nodes_.erase(nm->itemOld.hItem);
      result = 0;
      return true;
    }
    case TVN_ENDLABELEDITW: {
      auto* di = reinterpret_cast<NMTVDISPINFOW*>(header);
      // TRUE accepts the new label. A null pszText means the edit was cancelled, and a read-only
      // tree rejects any edit.
      result = (!read_only_ && di->item.pszText) ? TRUE : FALSE;
      return true;
    }
    case NM_CLICK:
      // NM_CLICK arrives while the button-down is still being handled, before the selection moves.
      // It is deferred to WndProc so that OnClick sees the new selection.
      if (in_button_down_) {
        clicked_ = true;  // OnClick runs once the control has moved the selection
      } else {
        FireEvent(OnClick);
      }
      result = 0;
      return true;
    default: return false;
  }
}

LRESULT TreeView::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // in_button_down_ brackets the base handling so that NM_CLICK sent inside it is only recorded.
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
    in_button_down_ = true;
    clicked_ = false;
    LRESULT r = Control::WndProc(msg, wparam, lparam);
    in_button_down_ = false;
    if (clicked_) {
      clicked_ = false;
      FireEvent(OnClick);
    }
    return r;
  }
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
