// Ticket boards of the user's teams and the presence on the open ticket.
import { call } from '../api/client';
import type { EventStream } from '../api/events';
import type { TeamBoardsDTO, TicketActivityDTO } from '../api/types';
import { track, type LoadState } from './load-state';

export class TicketsStore {
  teams = $state.raw<TeamBoardsDTO[]>([]);
  state = $state<LoadState>('idle');
  /** Who else is viewing or answering the open ticket. */
  presence = $state.raw<TicketActivityDTO[]>([]);

  async load(): Promise<void> {
    await track(
      () => call('ListAllTicketBoards'),
      (state, list) => {
        this.state = state;
        if (list !== undefined) this.teams = list ?? [];
      },
    );
  }

  connect(stream: EventStream): () => void {
    return stream.on('ticket:activity:changed', (list) => {
      this.presence = list ?? [];
    });
  }
}

export const tickets = new TicketsStore();
