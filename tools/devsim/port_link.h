#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace devsim {

// A pseudo-terminal whose slave is raw, so bytes pass unchanged both ways. It keeps a slave fd
// of its own: without one the master reads EIO whenever the program on the other end has the
// port closed, and bytes already queued for that program would be thrown away.
class PseudoTerminal {
  public:
    static std::optional<PseudoTerminal> Open(std::string& error);

    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&&) = delete;
    ~PseudoTerminal();

    int master() const { return master_; }  // non-blocking
    int slave() const { return slave_; }
    const std::string& slavePath() const { return slavePath_; }

  private:
    PseudoTerminal() = default;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// A link COMn -> device in the port directory, removed again when this ends (if it is still
// ours). Without a number the lowest one that no link and no scanned serial device uses.
// A link that is there already is left alone, unless it is a stale one of ours: a link to a
// /dev/pts entry that no longer exists.
class PortLink {
  public:
    static std::optional<PortLink> Claim(const std::filesystem::path& directory,
                                         std::optional<unsigned> number, const std::string& target,
                                         std::string& error);

    PortLink(PortLink&& other) noexcept;
    PortLink& operator=(PortLink&&) = delete;
    ~PortLink();

    std::string name() const;

  private:
    PortLink(std::filesystem::path path, std::string target, unsigned number);
    std::filesystem::path path_;
    std::string target_;
    unsigned number_ = 0;
};

}  // namespace devsim
