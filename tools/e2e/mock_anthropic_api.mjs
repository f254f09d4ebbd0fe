// SPDX-License-Identifier: MIT
// A stand-in for the Anthropic Messages API on 127.0.0.1, for `scripts/e2e claude`. Claude Code streams
// POST /v1/messages as server-sent events. A turn whose prompt holds "QUORREL-E2E" is answered with one
// AskUserQuestion tool call; a turn whose prompt holds "QUORREL-E2E-BASH: <command>" with one Bash call running
// <command>. The tool result that comes back is written to the log, and the model then ends the turn. Every other
// call (titles, summaries, ...) gets a short text.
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

function stream(response, model, blocks, stop) {
  response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const send = (type, data) => response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  const start = message(model, [], null);
  start.usage = { input_tokens: 10, output_tokens: 1 };
  send('message_start', { message: start });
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
  send('message_delta', { delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 10 } });
  send('message_stop', {});
  response.end();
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
    const { stop, blocks } = reply(body);
    if (body.stream === true) {
      stream(response, model, blocks, stop);
    } else {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(message(model, blocks, stop)));
    }
  });
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
