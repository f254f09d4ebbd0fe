// SPDX-License-Identifier: MIT
// A stand-in for the Anthropic Messages API on 127.0.0.1, for `scripts/e2e claude`. Claude Code streams
// POST /v1/messages as server-sent events. A turn whose prompt holds "QUORREL-E2E" is answered with one
// AskUserQuestion tool call; a turn whose prompt holds "QUORREL-E2E-BASH: <command>" with one Bash call running
// <command>. The tool result that comes back is written to the log, and the model then ends the turn. In plan
// mode a turn whose prompt holds "QUORREL-E2E-PLAN" writes a plan to the plan file Claude Code named and asks to
// leave plan mode (ExitPlanMode); the tool result of ExitPlanMode is logged. A turn whose prompt holds
// "QUORREL-E2E-SLOW" streams a long text over several seconds ("stream_start", then "stream_end" or
// "stream_aborted" when Claude Code closes the stream first). Every other call (titles, summaries, ...) gets a
// short text.
//
// usage: node mock_anthropic_api.mjs --log FILE [--port N]     prints "listening <port>" once ready
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:http';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const logFile = option('--log', null);
const port = Number(option('--port', '0'));
const toolUseID = 'toolu_quorrel_e2e_1';

const question = {
  question: 'Which colour should the new button be?',
  header: 'Colour',
  options: [
    { label: 'Blue', description: 'Matches the header' },
    { label: 'Green', description: 'Stands out as the main action' },
    { label: 'Orange', description: 'Warm accent' },
  ],
  multiSelect: false,
};

// The slow answer: this many pieces of text, one every slowStepMs.
const slowPieces = 60;
const slowStepMs = 150;

const plan = '# Plan\n\n1. Write notes.txt\n2. Done\n';

function log(entry) {
  if (logFile) appendFileSync(logFile, JSON.stringify({ at: new Date().toISOString(), ...entry }) + '\n');
}

function textOf(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.map((part) => (part && part.type === 'text' ? part.text : '')).join('');
  return '';
}

// What the model says next, from the conversation so far. Claude Code may append messages of its own after
// the user's (reminders in a "system" message), so the whole conversation is searched.
function reply(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const parts = messages.flatMap((entry) => (entry && Array.isArray(entry.content) ? entry.content : []));
  const lastUser = [...messages].reverse().find((entry) => entry && entry.role === 'user');
  const lastText = lastUser ? textOf(lastUser.content) : '';
  const bashAt = lastText.lastIndexOf('QUORREL-E2E-BASH:');
  const offers = (name) => Array.isArray(body.tools) && body.tools.some((tool) => tool && tool.name === name);
  // The agent's own turns offer tools; titles and summaries, which quote the prompts, offer none.
  const agentTurn = Array.isArray(body.tools) && body.tools.length > 0;
  const lastResult = (prefix) =>
    lastUser && Array.isArray(lastUser.content)
      ? lastUser.content.find((part) => part && part.type === 'tool_result' && String(part.tool_use_id).startsWith(prefix))
      : null;
  // Claude Code sends a prompt typed after an interrupted tool call in the same message as that call's result:
  // a new prompt wins over the results that came with it.
  const prompted = lastText.includes('QUORREL-E2E');
  const planResult = (kind) => (prompted ? null : lastResult(`toolu_quorrel_e2e_plan_${kind}_`));
  const exitResult = planResult('exit');
  if (exitResult) {
    const content = textOf(exitResult.content) || String(exitResult.content || '');
    log({ event: 'tool_result', tool: 'ExitPlanMode', content, is_error: exitResult.is_error === true });
    return { stop: 'end_turn', blocks: [{ type: 'text', text: 'Leaving plan mode.' }] };
  }
  // Leaving plan mode takes up to three calls: loading ExitPlanMode's schema when Claude Code lists it as a
  // deferred tool, writing the plan to the plan file Claude Code names (ExitPlanMode reads it there), and
  // ExitPlanMode itself.
  const searched = planResult('search');
  const wrote = planResult('write');
  if (agentTurn && (lastText.includes('QUORREL-E2E-PLAN') || searched || wrote)) {
    const planFile = JSON.stringify(body).match(/\/[^\s"'`\\]*\/\.claude\/plans\/[A-Za-z0-9._-]+\.md/);
    const call = (kind, name, input) => {
      const id = `toolu_quorrel_e2e_plan_${kind}_${messages.length}`;
      log({ event: 'tool_use', tool: name, id, input });
      return { stop: 'tool_use', blocks: [{ type: 'tool_use', id, name, input }] };
    };
    if (!searched && !wrote && !offers('ExitPlanMode') && offers('ToolSearch'))
      return call('search', 'ToolSearch', { query: 'select:ExitPlanMode' });
    if (!wrote && planFile) return call('write', 'Write', { file_path: planFile[0], content: plan });
    return call('exit', 'ExitPlanMode', {});
  }
  if (agentTurn && lastText.includes('QUORREL-E2E-SLOW')) {
    const words = Array.from({ length: slowPieces }, (_, at) => `word${at + 1} `);
    return { stop: 'end_turn', blocks: [{ type: 'text', text: words.join(''), pieces: words }], slow: true };
  }
  if (bashAt >= 0 && offers('Bash')) {
    // Each Bash prompt gets its own call id, so that a later prompt asks again.
    const command = lastText.slice(bashAt + 'QUORREL-E2E-BASH:'.length).split('\n')[0].trim();
    const id = 'toolu_quorrel_e2e_bash_' + messages.length;
    log({ event: 'tool_use', tool: 'Bash', command, id });
    return {
      stop: 'tool_use',
      blocks: [{ type: 'tool_use', id, name: 'Bash', input: { command, description: 'Run the e2e command' } }],
    };
  }
  const bashResult = lastUser && Array.isArray(lastUser.content)
    ? lastUser.content.find((part) => part && part.type === 'tool_result' && String(part.tool_use_id).startsWith('toolu_quorrel_e2e_bash_'))
    : null;
  if (bashResult) {
    const content = textOf(bashResult.content) || String(bashResult.content || '');
    log({ event: 'tool_result', tool: 'Bash', content, is_error: bashResult.is_error === true });
    return { stop: 'end_turn', blocks: [{ type: 'text', text: 'Bash said: ' + content }] };
  }
  const result = parts.find((part) => part && part.type === 'tool_result' && part.tool_use_id === toolUseID);
  if (result) {
    const content = textOf(result.content);
    log({ event: 'tool_result', content, is_error: result.is_error === true });
    return { stop: 'end_turn', blocks: [{ type: 'text', text: 'Thanks, noted: ' + content }] };
  }
  const offersTool = Array.isArray(body.tools) && body.tools.some((tool) => tool && tool.name === 'AskUserQuestion');
  const asked = messages.some((entry) => entry && entry.role === 'user' && textOf(entry.content).includes('QUORREL-E2E'));
  if (offersTool && asked) {
    log({ event: 'tool_use', question: question.question });
    return {
      stop: 'tool_use',
      blocks: [{ type: 'tool_use', id: toolUseID, name: 'AskUserQuestion', input: { questions: [question] } }],
    };
  }
  return { stop: 'end_turn', blocks: [{ type: 'text', text: 'OK' }] };
}

function message(model, blocks, stop) {
  return {
    id: 'msg_quorrel_e2e_' + Date.now(),
    type: 'message',
    role: 'assistant',
    model,
    content: blocks,
    stop_reason: stop,
    stop_sequence: null,
    usage: { input_tokens: 10, output_tokens: 10 },
  };
}

// A slow answer has one text block, sent piece by piece with a pause before each.
function streamSlowly(response, send, block, done) {
  send('content_block_start', { index: 0, content_block: { type: 'text', text: '' } });
  log({ event: 'stream_start', pieces: block.pieces.length, stepMs: slowStepMs });
  let sent = 0;
  const timer = setInterval(() => {
    if (response.destroyed || response.writableEnded) {
      clearInterval(timer);
      return;
    }
    send('content_block_delta', { index: 0, delta: { type: 'text_delta', text: block.pieces[sent] } });
    sent += 1;
    if (sent === block.pieces.length) {
      clearInterval(timer);
      send('content_block_stop', { index: 0 });
      log({ event: 'stream_end' });
      done();
    }
  }, slowStepMs);
  response.on('close', () => {
    if (sent < block.pieces.length) {
      clearInterval(timer);
      log({ event: 'stream_aborted', sent });
    }
  });
}

function stream(response, model, blocks, stop, slow) {
  response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const send = (type, data) => response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  const start = message(model, [], null);
  start.usage = { input_tokens: 10, output_tokens: 1 };
  send('message_start', { message: start });
  const finish = () => {
    send('message_delta', { delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 10 } });
    send('message_stop', {});
    response.end();
  };
  if (slow) {
    streamSlowly(response, send, blocks[0], finish);
    return;
  }
  blocks.forEach((block, index) => {
    if (block.type === 'text') {
      send('content_block_start', { index, content_block: { type: 'text', text: '' } });
      send('content_block_delta', { index, delta: { type: 'text_delta', text: block.text } });
    } else {
      send('content_block_start', { index, content_block: { ...block, input: {} } });
      send('content_block_delta', {
        index,
        delta: { type: 'input_json_delta', partial_json: JSON.stringify(block.input) },
      });
    }
    send('content_block_stop', { index });
  });
  finish();
}

const server = createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const path = (request.url || '').split('?')[0];
    let body = {};
    try {
      body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
    } catch {
      body = {};
    }
    const messages = Array.isArray(body.messages) ? body.messages : [];
    const last = messages[messages.length - 1];
    log({
      event: 'request',
      method: request.method,
      path,
      model: body.model,
      stream: body.stream === true,
      tools: Array.isArray(body.tools) ? body.tools.map((tool) => tool && tool.name) : [],
      last: last ? { role: last.role, text: textOf(last.content).slice(-300) } : null,
    });
    if (request.method === 'POST' && path === '/v1/messages/count_tokens') {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ input_tokens: 10 }));
      return;
    }
    if (request.method !== 'POST' || path !== '/v1/messages') {
      response.writeHead(404, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ type: 'error', error: { type: 'not_found_error', message: 'not here' } }));
      return;
    }
    const model = body.model || 'claude-mock';
    const { stop, blocks, slow } = reply(body);
    if (body.stream === true) {
      stream(response, model, blocks, stop, slow === true);
    } else {
      const plain = blocks.map(({ pieces, ...block }) => block);
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(message(model, plain, stop)));
    }
  });
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
