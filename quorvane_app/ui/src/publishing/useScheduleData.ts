// What the schedule dialog schedules to: the local publishing store, the
// cloud accounts as destinations, their providers and publishing options.
import { useCallback, useEffect, useRef, useState } from 'react';
import { currentAccessToken } from '../auth/client';
import { errorMessage } from '../lib/errors';
import {
  getPublishingOptions, listProviders, listSocialAccounts, publishingCommands, type PublishingOptions, type PublishingProvider,
} from '../service/client';
import { buildDestinations, carryOver, mergeLocalChannels, repairAllVisibility, type PublishingDestination } from './planning';
import { asPublishingState, type PublishingState } from './state';

export type ScheduleDataEvents = {
  // An opening for another project: the caller starts its own parts afresh.
  onOpen: () => void;
  onClose: () => void;
  onMessage: (text: string) => void;
};

export function useScheduleData(open: boolean, projectId: string, serverUrl: string, events: ScheduleDataEvents) {
  const [destinations, setDestinations] = useState<PublishingDestination[]>([]);
  const [providers, setProviders] = useState<PublishingProvider[]>([]);
  const [options, setOptions] = useState<Record<string, PublishingOptions>>({});
  const [state, setState] = useState<PublishingState | null>(null);
  const [loading, setLoading] = useState(false);
  const latest = useRef(events);
  latest.current = events;
  const preparedFor = useRef<string | null>(null);

  const loadCloud = useCallback(async (current: PublishingState, earlier: PublishingDestination[], selectIds: string[]) => {
    const token = await currentAccessToken();
    if (!token) return;
    const endpoint = { baseUrl: serverUrl, token };
    const [p, a] = await Promise.all([listProviders(endpoint), listSocialAccounts(endpoint)]);
    const providerList = p?.providers ?? [];
    const accounts = a?.accounts ?? [];
    const connected = accounts.filter((x) => x.status === 'connected' && x.platform !== 'youtube');
    const loaded = await Promise.all(connected.map(async (x) => [x.id, await getPublishingOptions(endpoint, x.id)] as const));
    const optionMap = Object.fromEntries(loaded);
    const fresh = buildDestinations(current, accounts, providerList);
    setProviders(providerList);
    setOptions(optionMap);
    setDestinations(repairAllVisibility(carryOver(earlier, fresh, selectIds, providerList), providerList, optionMap));
  }, [serverUrl]);

  // Each opening for another project starts afresh. A load belongs to its
  // opening, not to one run of this effect: callers may redraw with new
  // props at any time without cutting the load short.
  const loadRun = useRef(0);
  useEffect(() => () => { loadRun.current += 1; }, []);
  useEffect(() => {
    if (!open) {
      loadRun.current += 1;
      preparedFor.current = null;
      latest.current.onClose();
      return;
    }
    if (preparedFor.current === projectId) return;
    preparedFor.current = projectId;
    latest.current.onOpen();
    setOptions({});
    const run = ++loadRun.current;
    const gone = () => loadRun.current !== run;
    const say = (text: string) => { if (!gone()) latest.current.onMessage(text); };
    setLoading(true);
    void (async () => {
      try {
        const loaded = asPublishingState(await publishingCommands.loadState());
        if (gone()) return;
        setState(loaded);
        setDestinations(buildDestinations(loaded, [], []));
        try {
          await loadCloud(loaded, [], []);
        } catch (error) {
          say(`Cloud publishing accounts are temporarily unavailable. Reconnect YouTube before scheduling new YouTube posts. ${errorMessage(error)}`);
        }
      } catch (error) {
        say(errorMessage(error));
      } finally {
        if (!gone()) setLoading(false);
      }
    })();
  }, [open, projectId, loadCloud]);

  const updateDestination = (accountId: string, change: (d: PublishingDestination) => PublishingDestination) =>
    setDestinations((list) => list.map((d) => (d.accountId === accountId ? change(d) : d)));

  // After an account was connected: its accounts again, the selection kept.
  const refresh = async (current: PublishingState | null, selectIds: string[]) => {
    if (!current) return;
    if (!(await currentAccessToken())) return;
    try {
      await loadCloud(current, destinations, selectIds);
      latest.current.onMessage('');
    } catch (error) {
      latest.current.onMessage(errorMessage(error));
    }
  };

  // A channel connected locally joins the destinations at once.
  const connected = (next: PublishingState, ids: string[]) => {
    setState(next);
    setDestinations((list) => mergeLocalChannels(list, next, ids, providers));
  };

  return { state, setState, destinations, providers, options, loading, updateDestination, refresh, connected };
}
