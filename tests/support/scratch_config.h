#pragma once

#include <filesystem>
#include <string>

namespace testbed {

// A fresh XDG_CONFIG_HOME for one test, removed again at its end.
class ScratchConfig {
  public:
    ScratchConfig();
    ~ScratchConfig();
    ScratchConfig(const ScratchConfig&) = delete;
    ScratchConfig& operator=(const ScratchConfig&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path portDirectory() const { return root_ / "comdebug" / "ports"; }
    std::filesystem::path settingsFile() const { return root_ / "comdebug" / "TZ.INI"; }

    // Links COM<n> in the port directory to a device path.
    void LinkPort(unsigned n, const std::string& device) const;

  private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_;
};

// A pseudo-terminal whose master end plays the device. Its line starts raw, or with the
// kernel's defaults for a new terminal (echo, canonical input, XON/XOFF, CR/LF translation).
class PtyDevice {
  public:
    enum class Line { Raw, KernelDefault };
    explicit PtyDevice(Line line = Line::Raw);
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& path() const { return slavePath_; }
    int master() const { return master_; }

    void Write(const std::string& bytes) const;
    // Everything the terminal sent that arrives within the wait.
    std::string ReadAvailable(int waitMs = 200) const;
    // Closes the device's end: the terminal's side sees the device vanish.
    void Hangup();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace testbed
