// The tree guard. A small tokenizer (tags, attributes, comments, raw text
// elements) feeds a model of the HTML5 tree builder that keeps, for every
// open element, links to the nearest elements each insertion rule looks for
// (p in button scope, the li an li closes, the table context a cell closes,
// the nearest scope boundary and special element). Every rule is then O(1)
// and every pop is paid for by its push, so the pass is linear. The model
// pops only where the parser is sure to pop too, so its depth never falls
// far below the parser's; where it cannot tell, it keeps the element open.
#include "vyr_html/tree_guard.hpp"

#include <algorithm>
#include <cstring>

#include "vyr_html/tree_guard_model.hpp"

namespace vyr_html::detail {

namespace guard {

std::size_t Guard::start_tag(std::size_t t) {
  StartTag st;
  st.t = t;
  std::size_t name_end = t + 1;
  while (name_end < n_ && !is_space(s_[name_end]) && s_[name_end] != '/' && s_[name_end] != '>') ++name_end;
  st.id = intern(t + 1, name_end);
  rename_obsolete(st.id, t + 1, name_end);
  // The root and body elements take the attributes of repeated tags, each
  // checked against those already there: one budget for all their tags.
  std::size_t* merged = st.id == GUMBO_TAG_HTML ? &root_attrs_ : st.id == GUMBO_TAG_BODY ? &body_attrs_ : nullptr;
  st.attr_budget = merged ? kMaxHtmlAttributes - std::min(*merged, kMaxHtmlAttributes) : kMaxHtmlAttributes;
  st.end = scan_attributes(name_end, st.attr_budget, st.a);
  if (st.end == std::string_view::npos) return n_;
  if (merged) *merged += std::min(st.a.count, st.attr_budget);
  st.cur = stack_.empty() ? nullptr : &stack_.back();
  st.k = stack_.size();
  st.html = !st.cur || !st.cur->foreign || st.cur->integration;
  st.id = rename_newer_block(st.id, t + 1, name_end, true, st.html);
  st.f = flags(st.id);

  if (rule_foreign_content(st)) return st.end;
  if (rule_table_part_in_foreign(st)) return st.end;
  if (rule_select(st)) return st.end;

  st.pushes = st.html ? !(st.f & (kVoid | kNoPush)) : true;
  if ((st.id == GUMBO_TAG_SVG || st.id == GUMBO_TAG_MATH) && st.a.self_closing) st.pushes = false;
  st.old_a = FormattingPlan{st.k};
  if (st.html && !st.in_select) {
    rule_implied_end(st);
    rule_table_parts(st);
    rule_button_and_option(st);
    rule_raw_text_and_anchor(st);
    st.formatting = (st.f & kFormatting) != 0;
  }
  if (st.in_select && (st.f & kRawText)) st.pushes = false;
  st.creates = st.pushes || (!st.ignored && !(st.html && (st.f & kNoPush)));

  if (rule_depth_cap(st)) return st.end;
  if (st.formatting && rule_formatting_budget(st)) return st.end;

  finish_attributes(st.a, st.attr_budget);
  pop_to(st.k);
  for (std::size_t i = 0; i < st.implied_count; ++i) push(st.implied[i], false, false);
  if (st.pushes) push(st.id, false, !st.html || st.id == GUMBO_TAG_SVG || st.id == GUMBO_TAG_MATH, st.a.html_encoding);
  if (st.html && (st.f & kRawText) && !st.ignored) {
    std::size_t e = skip_raw_text(st.end, st.id);
    if (st.id == GUMBO_TAG_TITLE || st.id == GUMBO_TAG_TEXTAREA) rewrite_references(st.end, e);
    return e;
  }
  return st.end;
}

// In foreign content a tag that does not break out of it is foreign too;
// a self-closing one opens nothing.
bool Guard::rule_foreign_content(StartTag& st) {
  if (st.html) return false;
  bool breakout = (st.f & kBreakout) || (st.id == GUMBO_TAG_FONT && st.a.font_breakout);
  if (breakout) {
    st.k = static_cast<std::size_t>(st.cur->foreign_root);
    st.html = true;
    return false;
  }
  if (!st.a.self_closing) return false;
  if (st.k >= kMaxHtmlTreeDepth)
    cut(st.t, st.end);  // past the cap, like any other element
  else
    finish_attributes(st.a, st.attr_budget);
  return true;
}

// The parser picks its insertion mode from the open elements' tag names
// without their namespace, so an svg or math element named like a table
// part or a select puts it into table or select modes with no HTML
// element to match, and its tree building then asserts and aborts the
// process ("<table><svg><select><desc><select><tr>"). Such tags are left
// out wherever svg or math is open; their content stays.
bool Guard::rule_table_part_in_foreign(StartTag& st) {
  if (foreign_open_ == 0) return false;
  switch (st.id) {
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_HTML:
      cut(st.t, st.end);
      push(st.id, true, false);
      return true;
    default:
      return false;
  }
}

// The parser ignores most tags inside a select (so a raw text element
// there switches nothing): only the few it reads are followed here.
bool Guard::rule_select(StartTag& st) {
  if (!(st.html && st.cur && !st.cur->foreign) || st.cur->select_ctx < 0) return false;
  auto sel = static_cast<std::size_t>(st.cur->select_ctx);
  switch (st.id) {
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_HR: {
      // Only an open option (and an optgroup, for these two) closes.
      if (st.cur->id == GUMBO_TAG_OPTION) --st.k;
      const Entry* c = at(st.k);
      if (st.id != GUMBO_TAG_OPTION && c && c->id == GUMBO_TAG_OPTGROUP && c->select_ctx >= 0) --st.k;
      if (st.k >= kMaxHtmlTreeDepth) {  // past the cap, like any other element
        cut(st.t, st.end);
        if (st.id != GUMBO_TAG_HR) push(st.id, true, false);
        return true;
      }
      finish_attributes(st.a, st.attr_budget);
      pop_to(st.k);
      if (st.id != GUMBO_TAG_HR) push(st.id, false, false);
      return true;
    }
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HTML:
      st.in_select = true;  // read as in the head: no element closes
      return false;
    case GUMBO_TAG_SELECT:
      finish_attributes(st.a, st.attr_budget);
      pop_to(sel);
      return true;
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_TEXTAREA:
      st.k = sel;  // closes the select, then is read as usual
      return false;
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      if (!select_in_table(sel)) {
        finish_attributes(st.a, st.attr_budget);
        return true;
      }
      st.k = sel;  // a select in a table: closes it, then is read as usual
      return false;
    default:
      finish_attributes(st.a, st.attr_budget);
      return true;
  }
}

// An li closes the li it belongs beside (dd and dt likewise), a tag that
// closes p closes the p in button scope, and a heading closes a heading
// right above it.
void Guard::rule_implied_end(StartTag& st) {
  if (st.id == GUMBO_TAG_LI || st.id == GUMBO_TAG_DD || st.id == GUMBO_TAG_DT) {
    const Entry* c = at(st.k);
    std::int32_t target = c ? (st.id == GUMBO_TAG_LI ? c->li_target : c->dd_target) : -1;
    if (target >= 0) st.k = std::min(st.k, static_cast<std::size_t>(target));
  }
  if (st.f & kClosesP) {
    const Entry* c = at(st.k);
    if (c && c->p_scope >= 0) st.k = std::min(st.k, static_cast<std::size_t>(c->p_scope));
  }
  if (st.f & kHeading) {
    const Entry* c = at(st.k);
    if (c && has(c->id, kHeading) && !c->foreign) --st.k;
  }
}

// Cells, rows and row groups pop back to their table context; without one
// the parser ignores them.
void Guard::rule_table_parts(StartTag& st) {
  switch (st.id) {
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: {
      const Entry* c = at(st.k);
      if (c && c->table_ctx >= 0) {
        st.k = static_cast<std::size_t>(c->table_ctx) + 1;
        std::uint32_t ctx = stack_[static_cast<std::size_t>(c->table_ctx)].id;
        if (ctx == GUMBO_TAG_TABLE) st.implied[st.implied_count++] = GUMBO_TAG_TBODY;
        if (ctx != GUMBO_TAG_TR) st.implied[st.implied_count++] = GUMBO_TAG_TR;
      } else {
        st.ignored = true;
      }
      break;
    }
    case GUMBO_TAG_TR: {
      const Entry* c = at(st.k);
      if (c && c->section_ctx >= 0) {
        st.k = static_cast<std::size_t>(c->section_ctx) + 1;
        if (stack_[static_cast<std::size_t>(c->section_ctx)].id == GUMBO_TAG_TABLE)
          st.implied[st.implied_count++] = GUMBO_TAG_TBODY;
      } else {
        st.ignored = true;
      }
      break;
    }
    case GUMBO_TAG_COL: {
      // Closes what is open in the table, then sits in a colgroup the
      // parser opens for it (and leaves open).
      const Entry* c = at(st.k);
      std::int32_t ts = c ? c->table_scope : -1;
      if (ts >= 0 && stack_[static_cast<std::size_t>(ts)].id == GUMBO_TAG_TABLE) {
        st.k = static_cast<std::size_t>(ts) + 1;
        st.implied[st.implied_count++] = GUMBO_TAG_COLGROUP;
      }
      break;
    }
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP: {
      const Entry* c = at(st.k);
      std::int32_t ts = c ? c->table_scope : -1;
      if (ts >= 0 && stack_[static_cast<std::size_t>(ts)].id == GUMBO_TAG_TABLE)
        st.k = static_cast<std::size_t>(ts) + 1;
      else
        st.ignored = true;
      break;
    }
    default:
      break;
  }
}

// A button closes an open button in scope; an option closes an open
// option, an optgroup an option and an optgroup.
void Guard::rule_button_and_option(StartTag& st) {
  switch (st.id) {
    case GUMBO_TAG_BUTTON: {
      const Entry* c = at(st.k);
      auto& pos = positions(st.id);
      if (c && !pos.empty()) {
        std::int32_t j = pos.back();
        if (static_cast<std::size_t>(j) < st.k && !stack_[static_cast<std::size_t>(j)].dropped && c->scope <= j)
          st.k = std::min(st.k, static_cast<std::size_t>(j));
      }
      break;
    }
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP: {
      const Entry* c = at(st.k);
      if (c && c->id == GUMBO_TAG_OPTION && !c->foreign) c = at(--st.k);
      if (st.id == GUMBO_TAG_OPTGROUP && c && c->select_ctx >= 0 && c->id == GUMBO_TAG_OPTGROUP) --st.k;
      break;
    }
    default:
      break;
  }
}

void Guard::rule_raw_text_and_anchor(StartTag& st) {
  // Inside a frameset the parser may ignore a raw text start tag and read
  // on as markup (or not, when it ignored the frameset): reading on is the
  // side that never misses a tag.
  bool in_frameset = st.cur && !st.cur->foreign && st.cur->id == GUMBO_TAG_FRAMESET;
  if ((st.f & kRawText) && in_frameset && st.id != GUMBO_TAG_NOFRAMES) st.f &= ~kRawText;
  if (st.f & kRawText) st.pushes = false;
  if (st.ignored) st.pushes = false;
  if (st.id == GUMBO_TAG_A && st.k == stack_.size()) {
    // A new <a> first closes an open one, as its end tag would.
    st.old_a = plan_formatting_end(GUMBO_TAG_A);
    st.k = st.old_a.k;
  }
}

// Left out at the depth cap: the parser never sees the tag, so none of its
// effects apply; its end tag is left out with it. The parser's tree holds
// html and body (or head) above what the model counts, so no element of it
// is deeper than the cap plus two. Elements the tag implies count too, and
// void and raw text elements, which open nothing but still sit one level
// down. So do the formatting elements the parser may re-create above it,
// which the model does not follow: every entry of the list of active
// formatting elements past the last marker (open or not, so never too few)
// keeps a level free for its clone.
bool Guard::rule_depth_cap(StartTag& st) {
  std::size_t reserve = formatting_reserve() + (st.formatting ? 1 : 0);
  if (!st.creates || st.k + st.implied_count + reserve < kMaxHtmlTreeDepth) return false;
  cut(st.t, st.end);
  if (st.pushes) push(st.id, true, false);
  return true;
}

// The formatting budget, after the parser's own rule that keeps at most
// three identical entries (the earliest goes). Within the budget the entry
// joins the list (after the implied end of an open <a>).
bool Guard::rule_formatting_budget(StartTag& st) {
  std::size_t count = 0, weight = 0, identical = 0;
  std::int32_t earliest = -1;
  for (std::size_t i = afe_.size(); i-- > 0;) {
    const Formatting& e = afe_[i];
    if (e.id == kMarkerId) break;
    if (st.old_a.afe_index == static_cast<std::int32_t>(i)) continue;
    ++count;
    weight += e.weight;
    if (e.id == st.id && e.attrs_hash == st.a.hash) {
      ++identical;
      earliest = static_cast<std::int32_t>(i);
    }
  }
  std::size_t w = 1 + std::min(st.a.count, kMaxHtmlAttributes);
  if (identical >= 3) {
    --count;
    weight -= afe_[static_cast<std::size_t>(earliest)].weight;
  } else {
    earliest = -1;
  }
  if (count >= kMaxHtmlOpenFormatting || weight + w > kMaxHtmlFormattingWeight) {
    cut(st.t, st.end);
    ++afe_dropped(st.id);
    return true;
  }
  if (st.old_a.afe_index >= 0 || st.old_a.tomb >= 0) {
    apply(st.old_a, GUMBO_TAG_A);
    if (earliest > st.old_a.afe_index && st.old_a.afe_index >= 0) --earliest;
    st.k = std::min(st.k, stack_.size());
  }
  if (earliest >= 0) afe_.erase(afe_.begin() + earliest);
  afe_.push_back(Formatting{st.id, st.a.hash, w});
  return false;
}

// The end tag of an element left out is left out too: the nearest open
// element of that name was left out at the depth cap, or a formatting start
// tag of that name was left out over the budget.
bool Guard::end_tag_left_out(std::uint32_t id, std::size_t t, std::size_t end) {
  std::int32_t j = -1;
  if (id < positions_.size() && !positions_[id].empty()) j = positions_[id].back();
  if (has(id, kHeading)) {
    for (std::uint32_t h = GUMBO_TAG_H1; h <= GUMBO_TAG_H6; ++h)
      if (h < positions_.size() && !positions_[h].empty()) j = std::max(j, positions_[h].back());
  }
  if (j >= 0 && stack_[static_cast<std::size_t>(j)].dropped) {
    pop_to(static_cast<std::size_t>(j));
  } else if (id < afe_dropped_.size() && afe_dropped_[id] > 0) {
    --afe_dropped_[id];
  } else {
    return false;
  }
  cut(t, end);
  return true;
}

std::size_t Guard::end_tag(std::size_t t) {
  std::size_t name_end = t + 2;
  while (name_end < n_ && !is_space(s_[name_end]) && s_[name_end] != '/' && s_[name_end] != '>') ++name_end;
  Attributes a;
  std::size_t end = scan_attributes(name_end, kMaxHtmlAttributes, a);
  if (end == std::string_view::npos) return n_;
  std::uint32_t id = intern(t + 2, name_end);
  rename_obsolete(id, t + 2, name_end);
  id = rename_newer_block(id, t + 2, name_end, false, true);
  if (end_tag_left_out(id, t, end)) return end;
  // End tags carry no attributes for the parser, but it still reads them.
  finish_attributes(a, kMaxHtmlAttributes);
  if (stack_.empty()) return end;
  // A </br>, and a </p> with no p to close, insert an element: at the cap
  // they are left out like the start tags.
  if (stack_.size() + formatting_reserve() >= kMaxHtmlTreeDepth &&
      (id == GUMBO_TAG_BR || (id == GUMBO_TAG_P && stack_.back().p_scope < 0))) {
    cut(t, end);
    return end;
  }

  const Entry& cur = stack_.back();
  if (!cur.foreign && cur.select_ctx >= 0) {
    auto sel = static_cast<std::size_t>(cur.select_ctx);
    switch (id) {
      case GUMBO_TAG_OPTION:
        if (cur.id == GUMBO_TAG_OPTION) pop_to(stack_.size() - 1);
        return end;
      case GUMBO_TAG_OPTGROUP: {
        std::size_t k = stack_.size();
        if (cur.id == GUMBO_TAG_OPTION && k >= 2 && stack_[k - 2].id == GUMBO_TAG_OPTGROUP)
          k -= 2;
        else if (cur.id == GUMBO_TAG_OPTGROUP)
          k -= 1;
        pop_to(k);
        return end;
      }
      case GUMBO_TAG_SELECT:
        pop_to(sel);
        return end;
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        if (!select_in_table(sel)) return end;
        pop_to(sel);  // a select in a table: closes it, then is read as usual
        if (!stack_.empty()) end_tag_in_html(id);
        return end;
      case GUMBO_TAG_TEMPLATE:
        break;
      default:
        return end;  // ignored inside a select
    }
  }

  // In foreign content an end tag closes the nearest foreign element of its
  // name, integration points included; otherwise the HTML rules apply.
  if (cur.foreign) {
    std::int32_t j = id < positions_.size() && !positions_[id].empty() ? positions_[id].back() : -1;
    if (j >= 0 && j >= cur.foreign_root) {
      pop_to(static_cast<std::size_t>(j));
      return end;
    }
  }
  end_tag_in_html(id);
  return end;
}

void Guard::end_tag_in_html(std::uint32_t id) {
  std::uint32_t f = flags(id);
  if (f & kFormatting) {
    FormattingPlan p = plan_formatting_end(id);
    if (p.afe_index >= 0 || p.tomb >= 0) {
      apply(p, id);
      return;
    }
  }
  std::int32_t j = id < positions_.size() && !positions_[id].empty() ? positions_[id].back() : -1;
  if (f & kHeading) {
    for (std::uint32_t h = GUMBO_TAG_H1; h <= GUMBO_TAG_H6; ++h) {
      if (h >= positions_.size() || positions_[h].empty()) continue;
      std::int32_t hj = positions_[h].back();
      if (hj > j && !stack_[static_cast<std::size_t>(hj)].foreign) j = hj;
    }
  }
  if (j < 0) return;
  const Entry& cur = stack_.back();
  const Entry& e = stack_[static_cast<std::size_t>(j)];
  if (e.foreign || e.dropped) return;

  bool close = false;
  switch (id) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HEAD:
      break;
    case GUMBO_TAG_P:
      close = cur.p_scope == j;
      break;
    case GUMBO_TAG_LI:
      close = cur.li_scope == j;
      break;
    case GUMBO_TAG_TABLE:
      close = cur.table_scope == j;
      break;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
      close = cur.table_scope < j;
      break;
    default:
      if (has(e.id, kSpecial) || (f & kFormatting))
        close = cur.scope <= j;  // "has an element in scope"
      else
        close = cur.special < j;  // "any other end tag": no special element above
      break;
  }
  if (close) pop_to(static_cast<std::size_t>(j));
}

void Guard::run() {
  std::size_t i = 0;
  while (i < n_) {
    const void* p = std::memchr(s_.data() + i, '<', n_ - i);
    std::size_t t = p ? static_cast<std::size_t>(static_cast<const char*>(p) - s_.data()) : n_;
    rewrite_references(i, t);
    if (t + 1 >= n_) break;
    char c = s_[t + 1];
    if (c == '!') {
      i = skip_markup_declaration(t);
    } else if (c == '?') {
      i = skip_to_gt(t + 2);
    } else if (c == '/') {
      if (t + 2 < n_ && is_alpha(s_[t + 2]))
        i = end_tag(t);
      else if (t + 2 < n_ && s_[t + 2] == '>')
        i = t + 3;
      else
        i = skip_to_gt(t + 2);
    } else if (is_alpha(c)) {
      i = start_tag(t);
    } else {
      i = t + 1;
    }
  }
}

}  // namespace guard

std::string_view guard_tree(std::string_view source, std::string& storage) {
  guard::Guard g(source);
  g.run();
  if (g.edits.empty()) return source;
  // Edits come in reading order, except that a tag cut follows the edits
  // inside the tag (its attributes, references in their values, its name);
  // ordered by start, widest first, an edit inside one taken is passed over.
  auto before = [](const guard::Edit& a, const guard::Edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  };
  if (!std::is_sorted(g.edits.begin(), g.edits.end(), before)) std::sort(g.edits.begin(), g.edits.end(), before);
  storage.clear();
  storage.reserve(source.size());
  std::size_t at = 0;
  for (const guard::Edit& e : g.edits) {
    if (e.begin < at) continue;
    storage.append(source.data() + at, e.begin - at);
    // A "<" read as text just before a cut tag would join the text after
    // the cut into a new tag ("<<x>div>" past the cap giving "<div>"), one
    // the guard never counted: written as a reference it stays the same text.
    if (e.with.empty() && !storage.empty() && storage.back() == '<') {
      storage.pop_back();
      storage.append("&lt;");
    }
    storage.append(e.with);
    at = e.end;
  }
  storage.append(source.data() + at, source.size() - at);
  return storage;
}

}  // namespace vyr_html::detail
