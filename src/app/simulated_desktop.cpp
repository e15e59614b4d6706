#ifndef _WIN32

#include "app/simulated_desktop.hpp"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "zorvane/support/utf16.hpp"

#include "zorvane/support/file_io.hpp"

namespace app {

std::filesystem::path scenario_path(const Layout& layout) {
  const char* chosen = std::getenv("VELTRANO_SCENARIO");
  if (chosen != nullptr && *chosen != '\0') return zorvane::file_io::utf8_path(chosen);
  return layout.source_folder / "demo_scenario.json";
}

std::unique_ptr<platform::sim::Scenario> load_scenario(platform::sim::Desktop& desktop,
                                                        const std::filesystem::path& path) {
  const std::string text = zorvane::file_io::read_bytes(path);
  return platform::sim::ScenarioBuilder::from_json(text).build(desktop);
}

namespace {

std::string number_text(double value) {
  std::ostringstream out;
  out.precision(12);
  out << value;
  return out.str();
}

}  // namespace

OrderTrace::OrderTrace(platform::sim::Scenario& scenario, std::ostream& out) : scenario_(scenario), out_(out) {
  look();  // what stands at the start is not news
  out_.flush();
  thread_ = platform::api().start_thread("demo order trace", [this] {
    while (!stop_) {
      platform::api().sleep(std::chrono::milliseconds(250));
      look();
    }
  });
}

OrderTrace::~OrderTrace() {
  stop_ = true;
  thread_.join();
}

void OrderTrace::look() {
  const bool quiet = seen_.empty() && nets_.empty();
  const auto stamp = [this] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scenario_.desktop().now() -
                                                                          scenario_.started()).count();
    return "[" + std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s] ";
  };
  for (const std::string& name : scenario_.terminal_names()) {
    platform::sim::Terminal& terminal = scenario_.terminal(name);
    for (const auto& order : terminal.orders()) {
      std::size_t& printed = seen_[{name, order.profit_id}];
      for (; printed < order.history.size(); ++printed) {
        if (quiet) continue;
        const auto& step = order.history[printed];
        out_ << stamp() << name << ": ordem " << order.profit_id << ' ' << step.what << " - "
             << (order.side == 1 ? "compra " : "venda ") << order.quantity << ' '
             << zorvane::utf16::to_utf8(order.asset)
             << (order.order_type == 4 ? " stop " + number_text(order.stop_price) + " limite " : " a ")
             << number_text(order.price) << '\n';
      }
    }
    for (const auto& position : terminal.account().positions) {
      const std::u16string& asset = position.asset_id.empty() ? position.key : position.asset_id;
      const std::int64_t net = std::int64_t{position.buy_quantity} - position.sell_quantity;
      const auto key = std::make_pair(name, zorvane::utf16::to_utf8(asset));
      const auto known = nets_.find(key);
      if (known != nets_.end() && known->second != net && !quiet) {
        out_ << stamp() << name << ": posição " << key.second << ' ' << known->second << " -> " << net << '\n';
      }
      nets_[key] = net;
    }
  }
  out_.flush();
}

}  // namespace app

#endif
