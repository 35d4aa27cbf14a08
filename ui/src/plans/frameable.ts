// Whether a payment page may be framed. The address comes from outside and
// the frame runs its scripts, so only https pages of the payment hosts that
// the window's content security policy allows are framed. The hosts are the
// policy's own list, handed over by the shell, in its source form:
// "*.example.com" (any subdomain), "host", "host:port" or "host:*".

function hostMatches(pattern: string, host: string, port: string): boolean {
  const at = pattern.lastIndexOf(":");
  const name = (at > 0 && !pattern.endsWith("]") ? pattern.slice(0, at) : pattern).toLowerCase();
  const wantedPort = at > 0 && !pattern.endsWith("]") ? pattern.slice(at + 1) : "";
  // An address without its own port uses https's default one.
  if (wantedPort === "" ? port !== "" : wantedPort !== "*" && wantedPort !== port) return false;
  if (name.startsWith("*.")) return host.endsWith(name.slice(1)) && host.length > name.length - 1;
  return host === name;
}

export function frameablePayUrl(url: unknown, hosts: readonly string[]): url is string {
  if (typeof url !== "string" || url === "") return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:" || parsed.username !== "" || parsed.password !== "") return false;
  const host = parsed.hostname.toLowerCase();
  return hosts.some((pattern) => hostMatches(pattern, host, parsed.port));
}
