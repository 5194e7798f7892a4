// Drives `quillpost mcp` with the protocol's official TypeScript SDK client,
// against the stand-in server the calling test prepared: an account, its key
// and a paired Mac. QP_TRANSPORT picks standard input and output ("stdio", the
// default) or the Streamable HTTP transport ("http": `quillpost mcp --http`).
// Exits 0 when every check holds; the first failed check ends it with its
// reason on standard error.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const binary = env("QP_BINARY");
const server = env("QP_SERVER");
const apiKey = env("QP_API_KEY");
const home = env("QP_HOME");
const accountId = Number(env("QP_ACCOUNT_ID"));
const deviceId = env("QP_DEVICE_ID");
const overHttp = (process.env.QP_TRANSPORT ?? "stdio") === "http";

const adminToken = env("QP_ADMIN_TOKEN");

async function admin(method, path, body) {
  const r = await fetch(server + path, {
    method,
    headers: { "content-type": "application/json", authorization: `Bearer ${adminToken}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json();
}

// `quillpost mcp --http 127.0.0.1:0`, and the URL it prints once listening.
async function startHttp(childEnv) {
  const child = spawn(binary, ["mcp", "--http", "127.0.0.1:0"], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  let stdout = "";
  child.stdout.on("data", (d) => (stdout += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address within 10 s: ${stderr}`)), 10_000);
    child.stderr.on("data", (d) => {
      stderr += d;
      const m = /serving (http:\/\/\S+)/.exec(stderr);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`exited ${code} before listening: ${stderr}`)));
  });
  // SIGTERM ends it within seconds, with nothing on standard output.
  const stop = async () => {
    const started = Date.now();
    const exited = once(child, "exit");
    child.kill("SIGTERM");
    const [code] = await exited;
    assert.equal(code, 130, stderr);
    assert.ok(Date.now() - started < 5_000, "stopped within 5 s of SIGTERM");
    assert.equal(stdout, "", "nothing on standard output");
  };
  return { url, stop, stderr: () => stderr };
}

async function connect(withKey = true) {
  const childEnv = { PATH: process.env.PATH, HOME: home, QUILLPOST_HOME: home, QUILLPOST_SERVER: server, TZ: "UTC" };
  if (withKey) childEnv.QUILLPOST_API_KEY = apiKey;
  const client = new Client({ name: "quillpost-sdk-test", version: "1.0.0" });
  if (overHttp) {
    const http = await startHttp(childEnv);
    const transport = new StreamableHTTPClientTransport(new URL(http.url));
    await client.connect(transport);
    assert.match(transport.sessionId ?? "", /^[0-9a-f]{32}$/, "a session id");
    const close = async () => {
      await transport.terminateSession();
      await client.close();
      await http.stop();
    };
    return { client, close, stderr: http.stderr };
  }
  const transport = new StdioClientTransport({ command: binary, args: ["mcp"], env: childEnv, stderr: "pipe" });
  let stderr = "";
  transport.stderr?.on("data", (d) => (stderr += d));
  await client.connect(transport);
  return { client, close: () => client.close(), stderr: () => stderr };
}

const textOf = (result) => result.content.filter((c) => c.type === "text").map((c) => c.text).join("\n");
const step = (name) => process.stderr.write(`- ${name}\n`);

const { client, close, stderr } = await connect();
// Each transport's run texts numbers and keys of its own: both runs share one account.
const run = overHttp ? "2" : "1";
const number = (n) => `+1555010${run}00${n}`;
const contact = number(1);

step(`initialize (${overHttp ? "Streamable HTTP" : "stdio"})`);
assert.equal(client.getServerVersion().name, "quillpost");
assert.ok(client.getServerCapabilities().tools, "the server offers tools");

step("tools/list");
const { tools } = await client.listTools();
const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
assert.deepEqual(Object.keys(byName).sort(), ["get_message", "list_devices", "list_messages", "send_text", "wait_for_reply"]);
for (const t of tools) {
  assert.equal(t.inputSchema.type, "object", t.name);
  assert.equal(t.outputSchema?.type, "object", t.name);
  assert.equal(t.annotations.readOnlyHint, t.name !== "send_text", t.name);
}
assert.match(byName.send_text.description, /reuse it when you retry/);
assert.match(byName.send_text.description, /may text twice/);

step("list_devices");
const devices = await client.callTool({ name: "list_devices", arguments: {} });
assert.ok(!devices.isError, textOf(devices));
assert.ok(devices.structuredContent.devices.some((d) => d.id === deviceId), JSON.stringify(devices.structuredContent));

step("send_text");
const sent = await client.callTool({
  name: "send_text",
  arguments: { to: [contact], text: "Your table is ready", idempotency_key: `sdk-test-${run}-1` },
});
assert.ok(!sent.isError, textOf(sent));
const [queued] = sent.structuredContent.messages;
assert.match(queued.id, /^msg_/);
assert.equal(queued.contact, contact);
assert.match(textOf(sent), /^Queued 1 text/);

step("get_message");
const one = await client.callTool({ name: "get_message", arguments: { id: queued.id } });
assert.ok(!one.isError, textOf(one));
assert.equal(one.structuredContent.message.id, queued.id);
assert.equal(one.structuredContent.message.text, "Your table is ready");

step("list_messages");
const listed = await client.callTool({ name: "list_messages", arguments: { direction: "outbound", contact, limit: 5 } });
assert.ok(!listed.isError, textOf(listed));
assert.deepEqual(listed.structuredContent.messages.map((m) => m.id), [queued.id]);

step("send_text retried with the same idempotency_key after no answer");
// Both of the tool's own tries reach the server, which queues the text, but
// no answer comes back: the call fails with the doubt, and the agent's retry
// with the same key gets the text already queued.
await admin("POST", "/_admin/faults", { path: "/api/v1/messages", method: "POST", kind: "drop", apply: true, count: 2 });
const retryArgs = { to: [number(2)], text: `Running late (${run})`, idempotency_key: `sdk-test-${run}-retry` };
const lost = await client.callTool({ name: "send_text", arguments: retryArgs });
assert.equal(lost.isError, true);
assert.match(textOf(lost), /the server may have queued it; check with `quillpost messages`/);
const retried = await client.callTool({ name: "send_text", arguments: retryArgs });
assert.ok(!retried.isError, textOf(retried));
const all = await admin("GET", "/_admin/messages");
const late = all.messages.filter((m) => m.text === retryArgs.text);
assert.equal(late.length, 1, JSON.stringify(late));
assert.equal(retried.structuredContent.messages[0].id, late[0].id);

step("wait_for_reply gets the reply");
await admin("POST", "/_admin/inbound", { from: contact, text: "On my way", accountId });
const reply = await client.callTool({ name: "wait_for_reply", arguments: { contact, timeout: 20 } });
assert.ok(!reply.isError, textOf(reply));
assert.equal(reply.structuredContent.timedOut, false);
assert.deepEqual(reply.structuredContent.messages.map((m) => m.text), ["On my way"]);

step("wait_for_reply times out with a clear result");
const none = await client.callTool({ name: "wait_for_reply", arguments: { contact: number(3), timeout: 1, since: "now" } });
assert.ok(!none.isError, textOf(none));
assert.equal(none.structuredContent.timedOut, true);
assert.equal(textOf(none), `No reply from ${number(3)} within 1s.`);

step("wait_for_reply reports progress and stops when cancelled");
const quiet = number(4);
const polls = async () =>
  (await admin("GET", "/_admin/requests?path=" + encodeURIComponent("/api/v1/messages"))).requests.filter(
    (r) => (r.query ?? r.path ?? "").includes(encodeURIComponent(quiet)) || JSON.stringify(r).includes(quiet.slice(1)),
  ).length;
const abort = new AbortController();
const progress = [];
const started = Date.now();
const waiting = client.callTool({ name: "wait_for_reply", arguments: { contact: quiet, timeout: 60, since: "now" } }, undefined, {
  signal: abort.signal,
  onprogress: (p) => {
    progress.push(p);
    abort.abort("the agent moved on");
  },
});
await assert.rejects(waiting);
assert.ok(Date.now() - started < 10_000, "cancelled within seconds");
assert.ok(progress.length >= 1 && progress[0].total === 60, JSON.stringify(progress));
const before = await polls();
assert.ok(before > 0, "the wait polled before it was cancelled");
await new Promise((r) => setTimeout(r, 4000));  // longer than one interval between polls
assert.equal(await polls(), before, "the wait stopped polling");
const pong = await client.ping();
assert.deepEqual(pong, {});

step("tool errors");
const badId = await client.callTool({ name: "get_message", arguments: { id: "nope" } });
assert.equal(badId.isError, true);
assert.equal(textOf(badId), "give one message id (msg_...) in id");
const missing = await client.callTool({ name: "get_message", arguments: { id: "msg_missing" } });
assert.equal(missing.isError, true);
await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), (e) => e.code === -32602);

const keyless = await connect(false);
const noKey = await keyless.client.callTool({ name: "list_devices", arguments: {} });
assert.equal(noKey.isError, true);
assert.equal(
  textOf(noKey),
  "no API key. Make one in the dashboard (API keys), then run: quillpost login <API_KEY>\nOr set QUILLPOST_API_KEY.",
);
await keyless.close();

await close();
assert.ok(!stderr().includes(apiKey), "the key stays out of the logs");
process.stderr.write("all checks passed\n");
