/*
 * Builds a form from a layout table: the form's own properties first, then one control per row in
 * table order, then a single realign and tab-order pass. A row's parent is looked up by name among
 * controls already created, so a container must come before its children; a missing or
 * non-container parent, or a kind that cannot be created, raises an Exception.
 */
#include "platform/windowing/layout.h"

#include "platform/system/exceptions.h"

namespace picvert {

void BuildForm(TForm& form, const TFormSpec& spec, std::span<const TControlSpec> controls) {
  form.SetText(spec.Caption);
  form.SetBorderStyle(spec.BorderStyle);
  // Set after the border style, so a dialog is fixed at the spec's size, not at the size locked
  // earlier.
  form.SetClientSize(spec.ClientWidth, spec.ClientHeight);
  form.SetPosition(spec.Position);
  form.SetColor(spec.Color);
  form.SetFont(spec.Font);
  form.SetKeyPreview(spec.KeyPreview);

  for (const TControlSpec& row : controls) {
    TWinControl* parent = &form;
    if (row.Parent != nullptr) {
      parent = form.Find<TWinControl>(row.Parent);
      if (parent == nullptr) throw Exception(std::string("Layout: no container named ") + row.Parent);
    }
    TControl* c = form.CreateControl(row.Kind, row.Name, parent);
    if (c == nullptr) throw Exception(std::string("Layout: cannot create ") + row.Name);
    // Without a font of its own, the control keeps following its parent's.
    if (row.Font != nullptr) c->SetFont(*row.Font);
    // clDefault leaves the control using its parent's colour.
    if (row.Color != clDefault) c->SetColor(row.Color);
    if (auto* label = dynamic_cast<TLabel*>(c)) label->SetAutoSize(!(row.Options & loNoAutoSize));
    if (auto* panel = dynamic_cast<TPanel*>(c)) panel->SetBevelOuter(row.Options & loBevelLowered ? TBevelCut::bvLowered : TBevelCut::bvRaised);
    if (auto* list = dynamic_cast<TListBox*>(c); list && row.ItemHeight > 0) list->SetItemHeight(row.ItemHeight);
    if (auto* memo = dynamic_cast<TMemo*>(c)) {
      memo->SetWordWrap(row.Options & loWordWrap);
      memo->SetScrollBars(!(row.Options & loNoScrollBars));
    }
    c->SetBounds(row.Left, row.Top, row.Width, row.Height);
    if (row.Caption != nullptr) c->SetText(row.Caption);
    c->SetTabOrder(row.TabOrder);
    // Alignment takes effect only in the Realign below, after every row exists.
    c->SetAlign(row.Align);
  }
  form.Realign();
  form.UpdateTabOrder();
}

}  // namespace picvert
