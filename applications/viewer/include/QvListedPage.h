// A page that reports its state to the headless driver's listing, one "name: text" line each (the
// device page: its "status: …" line and a "device: …" line per device it shows).
#pragma once

#include <string>
#include <vector>

class QvListedPage {
 public:
  virtual std::vector<std::string> ListLines() const = 0;

 protected:
  ~QvListedPage() = default;
};
