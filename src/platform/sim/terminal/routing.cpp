#include "platform/sim/terminal/routing.hpp"

#include <cstring>
#include <stdexcept>

namespace platform::sim {
namespace {

using namespace field_width;

std::vector<std::uint8_t> entry(std::initializer_list<std::uint64_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

bool has_class(DelphiLayout& layout, std::string_view name) {
  try {
    layout.class_vmt(name);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// A subclass with another name, so the object has every field but fails the
// reader's class test.
Address class_named(TerminalImage& image, const std::string& name, std::string_view base) {
  DelphiLayout& layout = image.layout();
  if (has_class(layout, name)) return layout.class_vmt(name);
  return image.add_class({name, layout.class_vmt(base), {}});
}

}  // namespace

void define_routing_classes(TerminalImage& image) {
  DelphiLayout& l = image.layout();
  const Address tobject = l.class_vmt("TObject");
  image.add_class({"TRoteamentoManager", tobject, {{"m_dctCorretora", PTR}, {"m_nNextClOrdID", I64}, {"m_bConnected", U8}}});
  image.add_class({"TRoteamentoCorretora", tobject, {{"m_nID", I64}, {"m_strNome", STR}, {"m_dctAccounts", PTR}}});
  image.add_class({"TRoteamentoAccount", tobject,
                   {{"m_Corretora", PTR}, {"m_strAccountID", STR}, {"m_strTitular", STR}, {"m_Position", PTR},
                    {"m_lstOrdersToday", PTR}}});
  image.add_class({"TRoteamentoAccountPosition", tobject, {{"m_Account", PTR}, {"m_dctAssets", PTR}}});
  image.add_class({"TRoteamentoAccountAsset", tobject,
                   {{"m_AssetID", STR},
                    {"m_nBuyQtdTotal", I32},
                    {"m_nSellQtdTotal", I32},
                    {"m_dBuyAvgPriceTotal", F64},
                    {"m_dSellAvgPriceTotal", F64},
                    {"m_dOpenResultRS", F64},
                    {"m_dDailyResultRS", F64}}});
  // Orders inherit their identity fields, so the reader must merge the
  // parent's table; the strategy-copy pointer is a legacy (published) entry.
  const Address base = image.add_class(
      {"TRoteamentoBaseOrder", tobject, {{"m_nProfitID", I64}, {"m_AssetID", STR}, {"m_Side", U8}}});
  image.add_class({"TRoteamentoOrder", base,
                   {{"m_strOrderID", STR},
                    {"m_strClOrdID", STR},
                    {"m_TipoOrdem", U8},
                    {"m_Status", U8},
                    {"m_otOCOType", U8},
                    {"m_nQtd", I64},
                    {"m_nLeavesQtd", I64},
                    {"m_nTradedQtd", I64},
                    {"m_dPrice", F64},
                    {"m_dStopPrice", F64},
                    {"m_strMessage", STR},
                    {"m_dtCloseDate", F64},
                    {"m_dChangingPrice", F64},
                    {"m_dChangingStopPrice", F64},
                    {"m_dtLastUpdate", F64},
                    {"m_nLastEventID", I64},
                    {"m_nStrategyID", I64},
                    {"m_PStrategyCopy", PTR, true}}});
}

LiveRouting::LiveRouting(TerminalImage& image) : image_(image) {
  if (!has_class(image_.layout(), "TRoteamentoManager")) define_routing_classes(image_);
  DelphiLayout& l = image_.layout();
  out_.manager = l.new_object("TRoteamentoManager");
  brokers_map_ = l.list_map(16, {});
  l.own_container(out_.manager, brokers_map_);
  l.set_ptr(out_.manager, "m_dctCorretora", brokers_map_);
}

const RenderedRouting& LiveRouting::sync(const RoutingModel& model) {
  DelphiLayout& l = image_.layout();
  std::vector<std::vector<std::uint8_t>> broker_entries;
  by_profit_id_.clear();
  for (std::size_t b = model.brokers.size(); b < out_.brokers.size(); ++b) {
    for (std::size_t a = 0; a < out_.brokers[b].accounts.size(); ++a) free_account(out_.brokers[b].accounts[a], states_[b][a]);
    account_maps_.erase(out_.brokers[b].object);
    l.free_object(out_.brokers[b].object);
  }
  out_.brokers.resize(model.brokers.size());
  states_.resize(model.brokers.size());
  for (std::size_t b = 0; b < model.brokers.size(); ++b) {
    sync_broker(model.brokers[b], out_.brokers[b], states_[b]);
    broker_entries.push_back(entry({model.brokers[b].id, out_.brokers[b].object}));
  }
  l.list_map_assign(brokers_map_, 16, broker_entries);
  if (!published_) {
    published_ = true;
    // The terminal's data holds pointers to other objects too; a scan must
    // pass them over.
    if (!out_.brokers.empty()) image_.add_stray_reference(out_.brokers.front().object);
    image_.set_routing_manager(out_.manager);
  }
  return out_;
}

void LiveRouting::sync_broker(const SimBroker& b, RenderedRouting::Broker& rb, std::vector<AccountState>& states) {
  DelphiLayout& l = image_.layout();
  if (rb.object == 0) {
    rb.object = l.new_object("TRoteamentoCorretora");
    const Address accounts = l.list_map(16, {});
    l.own_container(rb.object, accounts);
    l.set_ptr(rb.object, "m_dctAccounts", accounts);
    account_maps_[rb.object] = accounts;
  }
  l.set_i64(rb.object, "m_nID", static_cast<std::int64_t>(b.id));
  l.set_string(rb.object, "m_strNome", b.name);
  for (std::size_t i = b.accounts.size(); i < rb.accounts.size(); ++i) free_account(rb.accounts[i], states[i]);
  rb.accounts.resize(b.accounts.size());
  states.resize(b.accounts.size());
  std::vector<std::vector<std::uint8_t>> entries;
  for (std::size_t i = 0; i < b.accounts.size(); ++i) {
    sync_account(b.accounts[i], rb.object, rb.accounts[i], states[i]);
    entries.push_back(entry({i + 1, rb.accounts[i].object}));
  }
  l.list_map_assign(account_maps_.at(rb.object), 16, entries);
}

void LiveRouting::sync_account(const SimAccount& a, Address broker, RenderedRouting::Account& ra, AccountState& state) {
  DelphiLayout& l = image_.layout();
  if (ra.object == 0) {
    ra.object = l.new_object("TRoteamentoAccount");
    ra.orders_list = l.tlist({});
    l.own_container(ra.object, ra.orders_list);
    l.set_ptr(ra.object, "m_lstOrdersToday", ra.orders_list);
    l.set_ptr(ra.object, "m_Corretora", broker);
  }
  l.set_string(ra.object, "m_strAccountID", a.account_id);
  l.set_string(ra.object, "m_strTitular", a.titular);

  if (a.has_position_object && ra.position == 0) {
    ra.position = l.new_object("TRoteamentoAccountPosition");
    l.set_ptr(ra.position, "m_Account", ra.object);
    const Address assets = l.list_map(32, {});
    l.own_container(ra.position, assets);
    l.set_ptr(ra.position, "m_dctAssets", assets);
    asset_maps_[ra.position] = assets;
  } else if (!a.has_position_object && ra.position != 0) {
    for (const Address asset : ra.assets) free_counted(asset);
    for (const Address key : state.key_strings) l.heap_release(key);
    ra.assets.clear();
    state.key_strings.clear();
    state.keys.clear();
    asset_maps_.erase(ra.position);
    l.free_object(ra.position);
    ra.position = 0;
  }
  l.set_ptr(ra.object, "m_Position", ra.position);
  if (ra.position != 0) {
    for (std::size_t i = a.positions.size(); i < ra.assets.size(); ++i) {
      free_counted(ra.assets[i]);
      if (state.key_strings[i] != 0) l.heap_release(state.key_strings[i]);
    }
    state.assets.resize(std::min(state.assets.size(), a.positions.size()));
    ra.assets.resize(a.positions.size());
    state.key_strings.resize(a.positions.size(), 0);
    state.keys.resize(a.positions.size());
    std::vector<std::vector<std::uint8_t>> entries;
    state.assets.resize(a.positions.size());
    for (std::size_t i = 0; i < a.positions.size(); ++i) {
      const SimAssetPosition& p = a.positions[i];
      if (ra.assets[i] == 0 || !(state.assets[i] == p)) {
        ra.assets[i] = asset_object(p, ra.assets[i]);
        state.assets[i] = p;
      }
      const std::u16string& key = p.key.empty() ? p.asset_id : p.key;
      if (state.key_strings[i] == 0 || state.keys[i] != key) {
        if (state.key_strings[i] != 0) l.heap_release(state.key_strings[i]);
        state.key_strings[i] = key.empty() ? 0 : l.unicode_string(key) - 16;
        state.keys[i] = key;
      }
      const Address key_chars = state.key_strings[i] == 0 ? 0 : state.key_strings[i] + 16;
      // Key characters, then the key's hash and a spare word, then the asset.
      entries.push_back(entry({key_chars, 0x9E3779B97F4A7C15ull * (i + 1), 0, ra.assets[i]}));
    }
    l.list_map_assign(asset_maps_.at(ra.position), 32, entries);
  }

  for (std::size_t i = a.orders_today.size(); i < ra.orders.size(); ++i) free_counted(ra.orders[i]);
  bool list_changed = ra.orders.size() != a.orders_today.size() || ra.orders.empty();
  ra.orders.resize(a.orders_today.size());
  state.orders.resize(a.orders_today.size());
  for (std::size_t i = 0; i < a.orders_today.size(); ++i) {
    if (ra.orders[i] == 0 || !(state.orders[i] == a.orders_today[i])) {
      const Address object = order_object(a.orders_today[i], ra.orders[i]);
      list_changed = list_changed || object != ra.orders[i];
      ra.orders[i] = object;
      state.orders[i] = a.orders_today[i];
    }
    by_profit_id_.emplace(a.orders_today[i].profit_id, ra.orders[i]);
  }
  if (list_changed) l.list_assign(ra.orders_list, ra.orders);
}

void LiveRouting::free_counted(Address object) {
  classes_.erase(object);
  image_.layout().free_object(object);
}

void LiveRouting::free_account(RenderedRouting::Account& ra, AccountState& state) {
  for (const Address o : ra.orders) free_counted(o);
  for (const Address a : ra.assets) free_counted(a);
  for (const Address k : state.key_strings) {
    if (k != 0) image_.layout().heap_release(k);
  }
  if (ra.position != 0) {
    asset_maps_.erase(ra.position);
    image_.layout().free_object(ra.position);
  }
  image_.layout().free_object(ra.object);
}

// A subclass with another name, so the object has every field but fails the
// reader's class test.
Address LiveRouting::object_of_class(const std::string& class_name, std::string_view base, Address existing) {
  if (existing != 0 && classes_[existing] == class_name) return existing;
  if (existing != 0) free_counted(existing);
  const Address object = image_.layout().new_object(class_named(image_, class_name, base));
  classes_[object] = class_name;
  return object;
}

Address LiveRouting::order_object(const SimOrder& o, Address existing) {
  const Address order = object_of_class(o.class_name, "TRoteamentoOrder", existing);
  DelphiLayout& l = image_.layout();
  l.set_string(order, "m_strOrderID", o.order_id);
  l.set_string(order, "m_strClOrdID", o.cl_ord_id);
  l.set_i64(order, "m_nProfitID", o.profit_id);
  l.set_string(order, "m_AssetID", o.asset);
  l.set_u8(order, "m_Side", o.side);
  l.set_u8(order, "m_TipoOrdem", o.order_type);
  l.set_u8(order, "m_Status", o.status);
  l.set_i64(order, "m_nQtd", o.quantity);
  l.set_i64(order, "m_nLeavesQtd", o.leaves_quantity);
  l.set_i64(order, "m_nTradedQtd", o.traded_quantity);
  l.set_f64(order, "m_dPrice", o.price);
  l.set_f64(order, "m_dStopPrice", o.stop_price);
  l.set_string(order, "m_strMessage", o.message);
  l.set_f64(order, "m_dtCloseDate", o.close_date);
  l.set_f64(order, "m_dChangingPrice", o.changing_price);
  l.set_f64(order, "m_dChangingStopPrice", o.changing_stop_price);
  l.set_f64(order, "m_dtLastUpdate", o.last_update);
  l.set_i64(order, "m_nLastEventID", o.last_event_id);
  l.set_u8(order, "m_otOCOType", o.oco_type);
  l.set_i64(order, "m_nStrategyID", o.strategy_id);
  l.set_ptr(order, "m_PStrategyCopy", o.strategy_copy);
  return order;
}

Address LiveRouting::asset_object(const SimAssetPosition& p, Address existing) {
  const Address asset = object_of_class(p.class_name, "TRoteamentoAccountAsset", existing);
  DelphiLayout& l = image_.layout();
  l.set_string(asset, "m_AssetID", p.asset_id);
  l.set_i32(asset, "m_nBuyQtdTotal", p.buy_quantity);
  l.set_i32(asset, "m_nSellQtdTotal", p.sell_quantity);
  l.set_f64(asset, "m_dBuyAvgPriceTotal", p.buy_avg_price);
  l.set_f64(asset, "m_dSellAvgPriceTotal", p.sell_avg_price);
  l.set_f64(asset, "m_dOpenResultRS", p.open_result);
  l.set_f64(asset, "m_dDailyResultRS", p.daily_result);
  return asset;
}



RenderedRouting render_routing(TerminalImage& image, const RoutingModel& model) {
  LiveRouting routing(image);
  return routing.sync(model);
}

}  // namespace platform::sim
